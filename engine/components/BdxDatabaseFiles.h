// Databases as files: making an empty unmanaged database (a container file or a directory
// with its control file), deleting one, and copying a table's files into an open database
// or deleting them there. Each answers 0 or a negated engine error recorded in Services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BdxServices.h"

namespace brindex {

enum TBdxDatabaseKind : uint8_t { dbkDirectory = 0, dbkSingleFile = 1 };

// Location must be an absolute path (191); an existing file or a non-empty directory is
// error 72. A container file without extension gets ".bdxd".
int16_t CreateDatabase(TBdxServices& Services, TBdxDatabaseKind Kind, std::u16string Location);
// Deletes a container file, or the database files of a directory (then the directory when
// it is empty); 37 when nothing is there.
int16_t DeleteDatabase(TBdxServices& Services, const std::u16string& Location);
// Copies the table file FileName (an absolute OS path) and its index, memo and blob files
// into the data file system of Services; 72 when a table of that name exists there.
int16_t AddTableFiles(TBdxServices& Services, const std::u16string& FileName);
// Deletes the table TableName and its index, memo, blob, lock and move files from the data
// file system; 37 when there is no such table.
int16_t RemoveTableFiles(TBdxServices& Services, const std::u16string& TableName);

// The files of the table whose table file is FileName: the table file, its stores, its
// index files and its relation tables ("<base>.*" and "<base>!*"), as FileSystem lists them.
std::vector<std::u16string> TableFiles(TqwFileSystem& FileSystem, const std::u16string& FileName);
// Copies one file between file systems, reading it in ShareMode (qwMode share bits);
// false when it cannot be read or written.
bool CopyFile(TqwFileSystem& From, const std::u16string& FromName, TqwFileSystem& To,
              const std::u16string& ToName, uint32_t ShareMode);

// The control file of a directory database, made when missing (a directory that cannot
// take it still opens).
void EnsureControlFile(TqwFileSystem& Directory, const std::u16string& Location);

}  // namespace brindex
