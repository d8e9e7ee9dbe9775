#!/usr/bin/env node
// Prints every live message of a JAM base as fidonet-jam reads it, for tests
// that compare it with what the library wrote:
//
//   node read_jam.js NODE_MODULES BASE
//
// NODE_MODULES is the directory that holds fidonet-jam (scripts/install_interop
// puts it into build/interop/node_modules); BASE is the base path without
// extension. The output is a JSON array with one message object per line:
//
//   [
//   {"number":1,"from":"...","to":"...","subject":"...","text":"..."},
//   ...
//   ]
//
// number is the message number of the JAM header; from, to and subject come
// from the header's subfields ("" when absent) and text from the text file
// with CR turned into LF, both decoded as fidonet-jam decides from the
// message's CHRS kludge, and as Latin-1 (one character per byte) without one.
// Messages with the deleted attribute bit are left out; index records of
// deleted messages are skipped by fidonet-jam itself. Exit code 0 on success,
// 1 with a message on standard error otherwise.
'use strict';

const path = require('path');

const kDeleted = 0x80000000;
const kOptions = {defaultEncoding: 'latin1', useDefaultIfUnknown: true};

function fail(message) {
  process.stderr.write(`read_jam.js: ${message}\n`);
  process.exit(1);
}

if (process.argv.length !== 4) fail('usage: node read_jam.js NODE_MODULES BASE');
let JAM;
try {
  JAM = require(path.resolve(process.argv[2], 'fidonet-jam'));
} catch (e) {
  fail(`cannot load fidonet-jam from ${process.argv[2]}: ${e.message}`);
}
const base = JAM(process.argv[3]);

base.readAllHeaders((error, headers) => {
  if (error) fail(`cannot read the headers: ${error.message}`);
  const live = headers.filter((h) => ((h.Attribute >>> 0) & kDeleted) === 0);
  const lines = [];
  const next = (i) => {
    if (i === live.length) {
      process.stdout.write('[' + lines.map((l) => '\n' + l).join(',') + '\n]\n');
      return;
    }
    const header = live[i];
    const decoded = base.decodeHeader(header, kOptions);
    base.decodeMessage(header, kOptions, (textError, text) => {
      if (textError) fail(`cannot read the text of message ${header.MessageNumber}: ${textError.message}`);
      lines.push(JSON.stringify({
        number: header.MessageNumber,
        from: decoded.from || '',
        to: decoded.to || '',
        subject: decoded.subj || '',
        text: text,
      }));
      next(i + 1);
    });
  };
  next(0);
});
