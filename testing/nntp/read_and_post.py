# A news client run as a black box by the server tests: Python's nntplib
# lists the groups, reads the overview and an article of each group given,
# then logs in and posts a reply to the first article of the first group.
#
#   read_and_post.py PORT USER PASSWORD GROUP...
#
# Prints "group NAME COUNT", "over NAME N SUBJECT", "body NAME N FIRST-LINE",
# "posted RESPONSE" lines; exits 1 on any error.
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import nntplib  # noqa: E402

port, user, password, groups = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
server = nntplib.NNTP("127.0.0.1", port, readermode=True, timeout=30)
_, listed = server.list()
names = {g.group for g in listed}
for name in groups:
    if name not in names:
        print("missing", name)
        sys.exit(1)
for name in groups:
    _, count, first, last, _ = server.group(name)
    print("group", name, count)
    _, overview = server.over((first, last))
    for number, fields in overview:
        subject = nntplib.decode_header(fields["subject"])
        print("over", name, number, subject)
    _, article = server.body(first)
    lines = [line.decode("utf-8") for line in article.lines if line.strip()]
    print("body", name, first, lines[0] if lines else "")
first_group = groups[0]
_, _, first, _, _ = server.group(first_group)
_, head = server.head(first)
message_id = next(
    line.split(b":", 1)[1].strip().decode()
    for line in head.lines
    if line.lower().startswith(b"message-id:")
)
server.login(user, password, usenetrc=False)
article = (
    "From: Test User <test@example.org>\r\n"
    f"Newsgroups: {first_group}\r\n"
    "Subject: =?UTF-8?B?0J7RgtCy0LXRgg==?=\r\n"
    f"References: {message_id}\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Привет из nntplib\r\n"
    ".leading dot\r\n"
).encode("utf-8")
print("posted", server.post(article))
server.quit()
