// The writer lock of a message directory and the temporary files that new
// messages are written into.
//
// The writer lock is an exclusive flock() on the directory itself (opened
// O_RDONLY|O_DIRECTORY): it creates no file among someone's messages. It is
// seen only by programs that take the same lock; other FidoNet software does
// not, which is why new message files never replace a file (see
// MsgDirTemporary).
//
// A temporary is named ".quib-XXXXXX.tmp" (six random letters and digits),
// matched by no "*.msg" mask, and flocked by its writer from creation until
// it is linked to its message name and removed. A temporary that nobody
// holds a lock on is left over from a writer that was killed:
// RemoveStaleTemporaries takes it away.
#ifndef KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_LOCK_H_
#define KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_LOCK_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quib {

// The exclusive flock() on a directory, held from Acquire to Release or
// destruction.
class MsgDirLock final {
 public:
  MsgDirLock() = default;
  ~MsgDirLock();
  MsgDirLock(const MsgDirLock&) = delete;
  MsgDirLock& operator=(const MsgDirLock&) = delete;

  // Releases a lock held before, opens directory ("" is the current one)
  // and takes the lock; while another open file description holds it,
  // asks again every few milliseconds until waitMs have passed (0: one
  // try). Returns 0 when the lock is held, otherwise the errno value of
  // what failed: EWOULDBLOCK when the lock stayed taken, or the open's.
  int Acquire(std::string_view directory, std::int32_t waitMs);
  // Releases the lock; nothing when none is held.
  void Release();

  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;  // the locked directory while the lock is held
};

// True when name is the name of a temporary: ".quib-" six letters or digits
// ".tmp".
bool IsMsgDirTemporaryName(std::string_view name);

// A new temporary file in a directory, created O_EXCL|O_NOFOLLOW and
// flocked; the lock is held and the file removed (when still there) when
// the object goes away, unless Keep was called.
class MsgDirTemporary final {
 public:
  // Creates the temporary in directory (with its trailing separator, ""
  // for the current one). ok() false when no name could be had in a bounded
  // number of tries; error() then holds the errno value.
  explicit MsgDirTemporary(const std::string& directory);
  ~MsgDirTemporary();
  MsgDirTemporary(const MsgDirTemporary&) = delete;
  MsgDirTemporary& operator=(const MsgDirTemporary&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] int error() const { return error_; }
  // The open descriptor (read and write), owned by this object.
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Gives the file the name target without replacing anything there:
  // renameat2(RENAME_NOREPLACE), or where the file system lacks it link()
  // and unlink() of the temporary. Returns 0 or the errno value; EEXIST
  // when target is taken. Afterwards the temporary name is gone (the file
  // is target's) and only the lock stays until destruction.
  int LinkTo(const std::string& target);
  // Gives the file the name target, replacing whatever is there (rename).
  // Returns 0 or the errno value.
  int ReplaceTo(const std::string& target);

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool named_ = false;  // the temporary name is gone
};

// Renames from to to unless to exists: renameat2(RENAME_NOREPLACE), or
// where the file system lacks it link() and unlink() of from. Returns 0 or
// the errno value; EEXIST when to is taken.
int RenameNoReplace(const std::string& from, const std::string& to);

// Removes every temporary in directory (with its trailing separator) that
// no one holds a lock on: what a killed writer left. Files of other names
// are not looked at. Returns how many were removed.
std::int32_t RemoveStaleTemporaries(const std::string& directory);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_LOCK_H_
