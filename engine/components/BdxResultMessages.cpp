// The result messages of the handle interface, in the order the registry keeps them: the
// first entry answers every unknown code.
#include "BdxResultMessages.h"

namespace brindex {
namespace {

// Pairs a result code with its text; the table below is constexpr, so it is built at compile time
// and never written.
struct TResultMessage {
  int32_t Code;
  std::string_view Message;
};

// The entry order matters: GetResultMessage falls back to index 0, so the code-1 entry must stay
// first. Find returns the first match, so a second entry with an existing code would never be
// reached. The text of -59 holds two %d placeholders and is returned unformatted.
constexpr TResultMessage kMessages[] = {
    {1, "Unknown error"},
    {0, "No error"},
    {-1, "Cannot open table"},
    {-2, "Out of memory"},
    {-3, "Cannot open module"},
    {-5, "Record is invalid"},
    {-7, "Invalid expression"},
    {-10, "Unknown table column"},
    {-11, "The record does not exist"},
    {-12, "Wrong password"},
    {-14, "Could not create table"},
    {-15, "Invalid access"},
    {-16, "The index does not exist"},
    {-17, "Invalid relation handle"},
    {-18, "Invalid index definition"},
    {-19, "Function can not be called in this context"},
    {-20, "Cannot delete record"},
    {-21, "Restructuring of table failed"},
    {-22, "Relation does not have a record id column"},
    {-23, "Column has not the correct data type"},
    {-25, "Could not write record to table"},
    {-26, "Record violates unique constraint"},
    {-27, "The index is still in use"},
    {-30, "The database table is read-only"},
    {-31, "Table access not possible at this time"},
    {-32, "Index is not available"},
    {-33, "Record is null"},
    {-38, "Record is unchanged"},
    {-40, "The procedure does not exist"},
    {-41, "The module does not exist"},
    {-42, "The procedure already exists"},
    {-43, "The identifier is not a valid Brindex identifier"},
    {-44, "Search-condition is invalid"},
    {-45, "The relation is already open"},
    {-46, "Error while executing SQL command"},
    {-47, "The database table is locked"},
    {-48, "Cannot delete index"},
    {-49, "Could not close relation"},
    {-50, "Invalid equate join"},
    {-51, "Could not delete table"},
    {-52, "Relation table (*.rel) not found"},
    {-53, "Could not create session"},
    {-54, "File already exists, directory not found or no write access"},
    {-55, "There is already a blob/memo transfer active"},
    {-56, "There is no active blob/memo transfer"},
    {-57, "Record is not in edit mode"},
    {-58, "Database not found"},
    {-59, "The SQL command has an error at row %d, column %d"},
    {-60, "Cannot execute SQL command"},
    {-61, "Compiler error"},
    {-62, "Error while executing program"},
    {-63, "Cannot begin or end the transaction"},
    {-64, "SQL command could not be prepared"},
    {-100, "Error in Brindex Engine"},
    {-101, "The table handle is invalid"},
    {-102,
     "An error occured in the database engine. Please save your work and re-start the application"},
    {-103, "The passed buffer is too small for the data."},
    {-104, "The statement handle is invalid"},
    {-105, "The session handle is invalid"},
    {-106,
     "A timeout occured during the server communication. Check whether the server is available and "
     "the timeout setting is correct"},
    {-107, "This function is not supported by the remote server"},
    {-108, "A communication error with the remote server has been detected"},
    {-201, "Error while reading from table"},
    {-202, "The program versions of Brindex server and client are not compatible"},
    {-203, "Unspecified error"},
    {-204, "Export failed"},
    {-205, "Import failed"},
};

// A linear scan in table order over all entries; null when no entry has the code. For example,
// Find(-4) gives null because no entry has code -4.
const TResultMessage* Find(int32_t Code) {
  for (const TResultMessage& entry : kMessages) {
    if (entry.Code == Code) return &entry;
  }
  return nullptr;
}

}  // namespace

// An unknown code such as -4 gets kMessages[0], "Unknown error". Code 1 has that same text as its
// own entry, so the text alone cannot tell a listed code from an unknown one.
std::string_view GetResultMessage(int32_t Code) {
  const TResultMessage* entry = Find(Code);
  return entry ? entry->Message : kMessages[0].Message;
}

// True for code 1 as well, because it has its own entry, although its text is the fallback text.
bool HasResultMessage(int32_t Code) {
  return Find(Code) != nullptr;
}

}  // namespace brindex
