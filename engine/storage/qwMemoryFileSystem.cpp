// Files in memory: a tree of directory nodes whose files hold their bytes, the handles
// open on them (for share modes) and, per handle, the byte ranges it has locked. One mutex
// guards the whole tree, so the file system may be shared by threads like the OS one.
#include "qwMemoryFileSystem.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "Exception.h"
#include "Format.h"
#include "qwOSFileSystem.h"

namespace brindex {

namespace {

// Each thread keeps its own last error. Failing paths set it through Fail, and paths that succeed
// set it to Success where the OS code would.
thread_local uint32_t tLastError = 0;

// The error a search reports once its snapshot of entries is used up, the same code the OS search
// reports at the end.
constexpr uint32_t kNoMoreFiles = 18;

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// The components of a name taken from the root; "." is dropped, ".." removes the
// component before it (never going above the root).
std::vector<std::u16string> SplitPath(std::u16string_view name) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  // The loop runs with start == size as well, so the text after the last separator is taken too.
  // For example, "\a\.\b\..\c" yields {"a", "c"}: the leading empty part and "." are dropped, and
  // ".." pops "b". A ".." with nothing before it is ignored.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::u16string_view part = name.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// Answers false so that bool methods can `return Fail(code)`. In LockFile the false becomes the
// int 0.
bool Fail(uint32_t code) {
  tLastError = code;
  return false;
}

}  // namespace

struct TqwMemoryFileSystem::FileData {
  std::vector<uint8_t> Bytes;
  int64_t Modified = 0;  // seconds since the epoch
  // Raw pointers to the states owned by FHandles. CloseFile removes a pointer before its state is
  // destroyed, and OpenLocked tests a new handle's share flags against each one.
  std::vector<HandleState*> Open;
};

struct TqwMemoryFileSystem::Node {
  bool IsDirectory = false;
  int64_t Modified = 0;
  std::shared_ptr<FileData> File;                            // files only
  // A std::map, so a wildcard search lists children in code-unit order of their names, and lookups
  // are case-sensitive.
  std::map<std::u16string, std::unique_ptr<Node>> Children;  // directories only
};

struct TqwMemoryFileSystem::HandleState {
  std::shared_ptr<FileData> File;
  // Reads and Writes come from the access mode, and DeniesRead and DeniesWrite from the share mode
  // (see OpenLocked).
  bool Reads, Writes, DeniesRead, DeniesWrite;
  std::vector<Range> Locks;  // the byte ranges this handle holds
};

namespace {

class MemoryFindData : public TqwFindData {
 public:
  struct Entry {
    std::u16string Name;
    int32_t Attr;
    int64_t Size;
    int64_t Modified;
  };
  // Copied under FLock when the search starts, so later changes to the tree do not show in a
  // running search, and NextEntry needs no lock.
  std::vector<Entry> Entries;  // the matches, taken when the search starts
  size_t Next = 0;
};

bool NextEntry(TqwFindFileRec& rec) {
  // A record that holds no memory search, such as one already closed or reset, yields null and
  // ends with error 18.
  auto* data = dynamic_cast<MemoryFindData*>(rec.FindData.get());
  if (!data || data->Next >= data->Entries.size()) return Fail(kNoMoreFiles);
  const MemoryFindData::Entry& entry = data->Entries[data->Next++];
  rec.Name = entry.Name;
  rec.Attr = entry.Attr;
  rec.Size = entry.Size;
  rec.Time = DosDateTime(entry.Modified);
  return true;
}

}  // namespace

TqwMemoryFileSystem::TqwMemoryFileSystem() : FRoot(std::make_unique<Node>()) {
  // The root has no name: SplitPath turns "\", "" or ".." into an empty list, and Find answers
  // that with the root.
  FRoot->IsDirectory = true;
  FRoot->Modified = time(nullptr);
}

TqwMemoryFileSystem::~TqwMemoryFileSystem() = default;

void TqwMemoryFileSystem::SetLastError(uint32_t Value) {
  tLastError = Value;
}

uint32_t TqwMemoryFileSystem::GetLastError() {
  return tLastError;
}

std::u16string TqwMemoryFileSystem::ExpandFileName(const std::u16string& FileName) {
  std::u16string result;
  // For example, "a/./b/../c" becomes "\a\c", and "", "\" or ".." become "\".
  for (const std::u16string& part : SplitPath(FileName)) result += u'\\' + part;
  return result.empty() ? u"\\" : result;
}

// The node a path names, or null with the OS's error: 2 for a missing entry, 3 when a
// file stands where a directory is needed.
TqwMemoryFileSystem::Node* TqwMemoryFileSystem::Find(const std::vector<std::u16string>& Parts) {
  Node* node = FRoot.get();
  for (const std::u16string& part : Parts) {
    // The test comes before each lookup, so a file named by the last component is returned as it
    // is. Callers test IsDirectory themselves.
    if (!node->IsDirectory) {
      Fail(qwError::PathNotFound);
      return nullptr;
    }
    auto child = node->Children.find(part);
    if (child == node->Children.end()) {
      Fail(qwError::FileNotFound);
      return nullptr;
    }
    node = child->second.get();
  }
  return node;
}

// The directory holding the last component of Parts (which must not be empty).
TqwMemoryFileSystem::Node* TqwMemoryFileSystem::ParentOf(const std::vector<std::u16string>& Parts) {
  // Find is given all components but the last, so a single component has the root as its parent.
  Node* parent = Find({Parts.begin(), Parts.end() - 1});
  // Find returns the file when the next to last component names one; it is turned into error 3
  // here.
  if (parent && !parent->IsDirectory) {
    Fail(qwError::PathNotFound);
    return nullptr;
  }
  return parent;
}

// The entry Parts names, with the directory holding it; null (with the error) when there
// is none, or Parts names the root.
TqwMemoryFileSystem::Node* TqwMemoryFileSystem::Entry(const std::vector<std::u16string>& Parts,
                                                      Node*& Parent) {
  if (Parts.empty()) {
    // The root has no parent, so it cannot be deleted, removed or renamed.
    Fail(qwError::AccessDenied);
    return nullptr;
  }
  Parent = ParentOf(Parts);
  if (!Parent) return nullptr;
  auto found = Parent->Children.find(Parts.back());
  if (found == Parent->Children.end()) {
    Fail(qwError::FileNotFound);
    return nullptr;
  }
  return found->second.get();
}

TqwMemoryFileSystem::HandleState* TqwMemoryFileSystem::StateOf(TqwHandle Handle) {
  auto found = FHandles.find(Handle);
  if (found == FHandles.end()) {
    Fail(qwError::InvalidHandle);
    return nullptr;
  }
  return found->second.get();
}

// Called with FLock held. CreateFile and OpenFile take the lock first.
TqwHandle TqwMemoryFileSystem::OpenLocked(const std::u16string& FilePath, uint32_t Access,
                                          uint32_t Share, bool Create) {
  std::vector<std::u16string> parts = SplitPath(FilePath);
  if (parts.empty()) {  // the root directory
    Fail(qwError::AccessDenied);
    return kInvalidHandle;
  }
  Node* parent = ParentOf(parts);
  if (!parent) return kInvalidHandle;
  auto found = parent->Children.find(parts.back());
  if (found == parent->Children.end() && !Create) {
    Fail(qwError::FileNotFound);
    return kInvalidHandle;
  }
  // A directory cannot be opened as a file, even with Create.
  if (found != parent->Children.end() && found->second->IsDirectory) {
    Fail(qwError::AccessDenied);
    return kInvalidHandle;
  }
  auto state = std::make_unique<HandleState>();
  state->Reads = Access != qwMode::Write;
  state->Writes = Access != qwMode::Read;
  // ShareDenyWrite and ShareDenyNone let others read. Every other share value, ShareExclusive
  // among them, denies reading, and the same holds for writing on the next line. Every access
  // value gives Reads, Writes or both.
  state->DeniesRead = !(Share == qwMode::ShareDenyWrite || Share == qwMode::ShareDenyNone);
  state->DeniesWrite = !(Share == qwMode::ShareDenyRead || Share == qwMode::ShareDenyNone);
  if (found != parent->Children.end()) {
    for (const HandleState* other : found->second->File->Open) {
      // The test runs both ways: the new handle may not use what another denies, and may not deny
      // what another uses. For example, an open for reading with ShareDenyWrite stops a later open
      // for writing with error 32. Since every handle reads or writes, an exclusive open,
      // CreateFile's among them, conflicts with any handle that is already open.
      if ((state->Reads && other->DeniesRead) || (state->Writes && other->DeniesWrite) ||
          (state->DeniesRead && other->Reads) || (state->DeniesWrite && other->Writes)) {
        Fail(qwError::SharingViolation);
        return kInvalidHandle;
      }
    }
  } else {
    auto node = std::make_unique<Node>();
    node->File = std::make_shared<FileData>();
    node->File->Modified = time(nullptr);
    found = parent->Children.emplace(parts.back(), std::move(node)).first;
  }
  FileData& file = *found->second->File;
  // The file is truncated only after the share test, so a CreateFile that is refused leaves the
  // bytes as they were.
  if (Create) {
    file.Bytes.clear();
    file.Modified = time(nullptr);
  }
  state->File = found->second->File;
  file.Open.push_back(state.get());
  TqwHandle handle = FNextHandle;
  // Handle numbers start at 3 and wrap back to 3 after INT32_MAX, so a returned handle is never
  // negative, which PutFile's `handle < 0` test relies on.
  FNextHandle = FNextHandle == INT32_MAX ? 3 : FNextHandle + 1;
  FHandles[handle] = std::move(state);
  tLastError = qwError::Success;
  return handle;
}

TqwHandle TqwMemoryFileSystem::CreateFile(const std::u16string& FilePath) {
  std::lock_guard guard(FLock);
  return OpenLocked(FilePath, qwMode::ReadWrite, qwMode::ShareExclusive, true);
}

TqwHandle TqwMemoryFileSystem::OpenFile(const std::u16string& FilePath, uint32_t Mode) {
  if (FPhysicallyExclusive) Mode = (Mode & 0xAF) | qwMode::ShareExclusive;
  // The low nibble is the access mode and the high nibble the share mode. Bad values fail before
  // the lock is taken, since they touch only the arguments.
  uint32_t access = Mode & 0x0F;
  uint32_t share = Mode & 0xF0;
  if (access > qwMode::ReadWrite || share > qwMode::ShareDenyNone) {
    Fail(qwError::InvalidParameter);
    return kInvalidHandle;
  }
  std::lock_guard guard(FLock);
  return OpenLocked(FilePath, access, share, false);
}

int32_t TqwMemoryFileSystem::FileRead(TqwHandle Handle, int64_t Pos, void* Data, int32_t Count) {
  std::lock_guard guard(FLock);
  HandleState* state = StateOf(Handle);
  if (!state) return -1;
  const std::vector<uint8_t>& bytes = state->File->Bytes;
  // These cases return 0 without setting an error.
  if (Pos < 0 || Count <= 0 || Pos >= int64_t(bytes.size())) return 0;
  // For example, with 10 bytes, Pos 8 and Count 5, 2 bytes are copied.
  int32_t done = int32_t(std::min<int64_t>(Count, int64_t(bytes.size()) - Pos));
  std::memcpy(Data, bytes.data() + Pos, size_t(done));
  return done;
}

int32_t TqwMemoryFileSystem::FileWrite(TqwHandle Handle, int64_t Pos, const void* Data,
                                       int32_t Count) {
  std::lock_guard guard(FLock);
  HandleState* state = StateOf(Handle);
  if (!state) return -1;
  if (Pos < 0 || Count <= 0) return 0;
  // Written as a subtraction so that Pos + Count cannot overflow. Count is positive here.
  if (Pos > FMaxFileSize - Count) {
    Fail(qwError::DiskFull);
    return -1;
  }
  FileData& file = *state->File;
  // A write past the end grows the vector, whose new bytes are zero. For example, a 4-byte file
  // written with 2 bytes at Pos 10 becomes 12 bytes long, with bytes 4 to 9 zero.
  if (uint64_t(Pos + Count) > file.Bytes.size()) file.Bytes.resize(size_t(Pos + Count));
  std::memcpy(file.Bytes.data() + Pos, Data, size_t(Count));
  file.Modified = time(nullptr);
  return Count;
}

int64_t TqwMemoryFileSystem::GetFileSize(TqwHandle Handle) {
  std::lock_guard guard(FLock);
  HandleState* state = StateOf(Handle);
  if (!state) {
    // The message carries the error StateOf has just set.
    throw EInOutError(Format("Windows cannot determine file size (%d).",
                             FormatArgs(static_cast<int64_t>(tLastError))));
  }
  return int64_t(state->File->Bytes.size());
}

void TqwMemoryFileSystem::SetFileSize(TqwHandle Handle, int64_t Size) {
  // GetFileSize takes FLock itself, and std::mutex is not recursive, so it is called before the
  // guard. An invalid handle throws from there, and a Size not below the current size does
  // nothing, so files never grow here.
  if (Size >= GetFileSize(Handle)) return;
  std::lock_guard guard(FLock);
  HandleState* state = StateOf(Handle);
  // Only a negative Size can reach this test with a valid handle, because it is below the current
  // size.
  if (!state || Size < 0) {
    if (state) Fail(qwError::InvalidParameter);
    throw EInOutError("Cannot set end of of file");
  }
  state->File->Bytes.resize(size_t(Size));
  state->File->Modified = time(nullptr);
}

bool TqwMemoryFileSystem::EndOfFile(TqwHandle Handle, int64_t Pos) {
  return Pos >= GetFileSize(Handle);
}

void TqwMemoryFileSystem::CloseFile(TqwHandle Handle) {
  std::lock_guard guard(FLock);
  auto found = FHandles.find(Handle);
  if (found == FHandles.end()) {
    Fail(qwError::InvalidHandle);
    return;
  }
  std::vector<HandleState*>& open = found->second->File->Open;
  // The pointer leaves Open before the state is destroyed by the erase, so Open never points at a
  // freed state.
  open.erase(std::find(open.begin(), open.end(), found->second.get()));
  FHandles.erase(found);  // with the handle's locks
}

int TqwMemoryFileSystem::LockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool) {
  uint32_t start = static_cast<uint32_t>(StartPos);
  uint32_t length = static_cast<uint32_t>(EndPos - StartPos);
  // The offsets are cut to 32 bits, but the end is computed in 64 bits, so start 0xFFFFFFF0 with
  // length 0x20 gives end 0x100000010 and does not wrap.
  uint64_t end = uint64_t{start} + length;
  auto overlaps = [&](const Range& held) {
    // Half-open ranges: a held range [0, 10) does not overlap a request for [10, 20).
    return start < uint64_t{held.Start} + held.Length && held.Start < end;
  };
  std::lock_guard guard(FLock);
  HandleState* state = StateOf(Handle);
  if (!state) return 0;
  // Checked against this handle's own list first, as in the OS version, where the OS would not
  // refuse a lock on bytes the handle already holds.
  if (std::any_of(state->Locks.begin(), state->Locks.end(), overlaps)) {
    return Fail(qwError::LockViolation);
  }
  // Empty ranges never conflict with other handles, as with the OS's locks.
  for (const HandleState* other : state->File->Open) {
    if (other == state || length == 0) continue;
    for (const Range& held : other->Locks) {
      if (held.Length > 0 && overlaps(held)) return Fail(qwError::LockViolation);
    }
  }
  // Empty ranges are recorded too, so that UnlockFile can match them.
  state->Locks.push_back({start, length});
  tLastError = qwError::Success;
  return 1;
}

void TqwMemoryFileSystem::UnlockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool) {
  uint32_t start = static_cast<uint32_t>(StartPos);
  uint32_t length = static_cast<uint32_t>(EndPos - StartPos);
  std::lock_guard guard(FLock);
  HandleState* state = StateOf(Handle);
  if (!state) return;
  std::vector<Range>& locks = state->Locks;
  // Only an exact start and length matches, and only the first such entry is removed. Unlocking
  // part of a held range fails with error 158.
  auto held = std::find_if(locks.begin(), locks.end(), [&](const Range& range) {
    return range.Start == start && range.Length == length;
  });
  if (held == locks.end()) {
    Fail(qwError::NotLocked);
    return;
  }
  locks.erase(held);
  tLastError = qwError::Success;
}

bool TqwMemoryFileSystem::CreateDir(const std::u16string& DirPath) {
  std::vector<std::u16string> parts = SplitPath(DirPath);
  std::lock_guard guard(FLock);
  // An empty path names the root, which always exists.
  if (parts.empty()) return Fail(qwError::AlreadyExists);
  Node* parent = ParentOf(parts);
  if (!parent) return false;
  // Any entry, file or directory, blocks the name.
  if (parent->Children.count(parts.back())) return Fail(qwError::AlreadyExists);
  auto node = std::make_unique<Node>();
  node->IsDirectory = true;
  node->Modified = time(nullptr);
  parent->Children.emplace(parts.back(), std::move(node));
  return true;
}

bool TqwMemoryFileSystem::RemoveDir(const std::u16string& DirPath) {
  std::vector<std::u16string> parts = SplitPath(DirPath);
  std::lock_guard guard(FLock);
  Node* parent = nullptr;
  Node* node = Entry(parts, parent);
  if (!node) return false;
  // A file named as a directory gives error 3, as the OS does.
  if (!node->IsDirectory) return Fail(qwError::PathNotFound);
  if (!node->Children.empty()) return Fail(qwError::DirNotEmpty);
  parent->Children.erase(parts.back());
  return true;
}

bool TqwMemoryFileSystem::ForcePath(const std::u16string& DirPath) {
  std::lock_guard guard(FLock);
  Node* node = FRoot.get();
  for (const std::u16string& part : SplitPath(DirPath)) {
    // operator[] inserts an empty slot for a missing component, which is then filled with a new
    // directory.
    std::unique_ptr<Node>& child = node->Children[part];
    if (!child) {
      child = std::make_unique<Node>();
      child->IsDirectory = true;
      child->Modified = time(nullptr);
    }
    // Directories created before a component that is a file are kept. An empty path succeeds at
    // once.
    if (!child->IsDirectory) return Fail(qwError::PathNotFound);
    node = child.get();
  }
  return true;
}

bool TqwMemoryFileSystem::FindFirstFile(const std::u16string& Path, int32_t Attr,
                                        TqwFindFileRec& FindFileRec) {
  FindFileRec.FindData.reset();
  FindFileRec.ExcludeAttr =
      ~Attr & (qwAttr::Hidden | qwAttr::SysFile | qwAttr::VolumeId | qwAttr::Directory);
  size_t cut = Path.find_last_of(u"\\/");
  // For example, "\a\*.db" gives the directory "\a" and the pattern "*.db". "x" gives an empty
  // directory name, which is the root, and the pattern "x".
  std::u16string dirName = cut == std::u16string::npos ? std::u16string() : Path.substr(0, cut);
  std::u16string pattern = cut == std::u16string::npos ? Path : Path.substr(cut + 1);
  auto data = std::make_unique<MemoryFindData>();
  auto add = [&](const std::u16string& name, const Node& node) {
    int32_t attr = node.IsDirectory ? qwAttr::Directory : 0;
    if (attr & FindFileRec.ExcludeAttr) return;
    data->Entries.push_back({name, attr, node.IsDirectory ? 0 : int64_t(node.File->Bytes.size()),
                             node.IsDirectory ? node.Modified : node.File->Modified});
  };
  {
    std::lock_guard guard(FLock);
    Node* dir = Find(SplitPath(dirName));
    if (pattern.find_first_of(u"*?") == std::u16string::npos) {
      // A plain name describes that entry (the directory itself for an empty name).
      Node* node = !dir || pattern.empty() ? dir : Find(SplitPath(dirName + u'\\' + pattern));
      if (node) add(pattern, *node);
      // A missing directory also ends here, and error 2 replaces the error Find set.
      if (data->Entries.empty()) return Fail(qwError::FileNotFound);
    } else {
      // A wildcard search needs its directory to exist, or it gives error 3, where a plain name
      // gives error 2.
      if (!dir || !dir->IsDirectory) return Fail(qwError::PathNotFound);
      for (const auto& [name, child] : dir->Children) {
        // The matching compares code units exactly, and "*" or "*.*" match every name, with or
        // without a dot.
        if (MatchesFilePattern(name, pattern)) add(name, *child);
      }
      if (data->Entries.empty()) return Fail(qwError::FileNotFound);
    }
  }
  FindFileRec.FindData = std::move(data);
  // FLock is released by now, since NextEntry reads only the snapshot. On any failure above,
  // FindData stays reset.
  return NextEntry(FindFileRec);
}

bool TqwMemoryFileSystem::FindNextFile(TqwFindFileRec& FindFileRec) {
  return NextEntry(FindFileRec);
}

void TqwMemoryFileSystem::FindFileClose(TqwFindFileRec& FindFileRec) {
  FindFileRec.FindData.reset();
}

bool TqwMemoryFileSystem::DeleteFile(const std::u16string& FileName) {
  std::vector<std::u16string> parts = SplitPath(FileName);
  std::lock_guard guard(FLock);
  Node* parent = nullptr;
  Node* node = Entry(parts, parent);
  if (!node) return false;
  // Directories must go through RemoveDir.
  if (node->IsDirectory) return Fail(qwError::AccessDenied);
  if (!node->File->Open.empty()) return Fail(qwError::SharingViolation);
  // No handle holds the FileData, so erasing the node frees the bytes.
  parent->Children.erase(parts.back());
  return true;
}

bool TqwMemoryFileSystem::RenameFile(const std::u16string& OldName, const std::u16string& NewName) {
  std::vector<std::u16string> from = SplitPath(OldName);
  std::vector<std::u16string> to = SplitPath(NewName);
  std::lock_guard guard(FLock);
  if (to.empty()) return Fail(qwError::AccessDenied);
  Node* oldParent = nullptr;
  Node* moving = Entry(from, oldParent);
  if (!moving) return false;
  // Like a delete, a rename cannot pull an open file away from its handles.
  if (!moving->IsDirectory && !moving->File->Open.empty()) {
    return Fail(qwError::SharingViolation);
  }
  Node* newParent = ParentOf(to);
  if (!newParent) return false;
  // This also refuses a rename of an entry to its own name, with error 183.
  if (newParent->Children.count(to.back())) return Fail(qwError::AlreadyExists);
  // A directory cannot move below itself.
  if (to.size() > from.size() && std::equal(from.begin(), from.end(), to.begin())) {
    return Fail(qwError::InvalidParameter);
  }
  std::unique_ptr<Node> node = std::move(oldParent->Children[from.back()]);
  oldParent->Children.erase(from.back());
  newParent->Children.emplace(to.back(), std::move(node));
  return true;
}

bool TqwMemoryFileSystem::PutFile(const std::u16string& FilePath, const void* Data, size_t Size) {
  TqwHandle handle = CreateFile(FilePath);
  if (handle < 0) return false;
  // Size 0 leaves an empty file. A Size above INT32_MAX, or a write past the size limit, answers
  // false but still leaves the file, created empty.
  bool written = Size == 0 || (Size <= size_t(INT32_MAX) &&
                               FileWrite(handle, 0, Data, int32_t(Size)) == int32_t(Size));
  CloseFile(handle);
  return written;
}

std::vector<uint8_t> TqwMemoryFileSystem::FileBytes(const std::u16string& FilePath) {
  std::lock_guard guard(FLock);
  Node* node = Find(SplitPath(FilePath));
  if (!node || node->IsDirectory) return {};
  // The bytes are copied under FLock. A missing file or a directory answers empty, just as an
  // empty file does.
  return node->File->Bytes;
}

}  // namespace brindex
