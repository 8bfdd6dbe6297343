/* Opens a database read-only through the handle interface, lists its tables and counts the
 * rows of the lexicon's table. Usage: read_lexicon /absolute/path/Data.bdxd */
#include <stdio.h>

#include "BdxHandleInterface.h"

int main(int argc, char** argv) {
  char text[512];
  if (argc != 2) {
    fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
    return 2;
  }
  int32_t session = BdxCreateSession("");
  if (session < 0) return 1;
  int32_t result = BdxSessOpenDb(session, argv[1], "", "", 0, BDX_OPEN_READ_ONLY);
  if (result < 0) {
    int32_t number = 0;
    BdxGetErrorMsg(result, text, sizeof text);
    fprintf(stderr, "%s\n", text);
    if (BdxSessGetLastError(session, &number, text, sizeof text) == 0 && number != 0)
      fprintf(stderr, "engine error %d: %s\n", (int)number, text);
    BdxSessDelete(session);
    return 1;
  }
  if (BdxSessGetTableNames(session, text, sizeof text) >= 0) printf("tables: %s\n", text);
  int32_t table = BdxSessOpenTable(session, "tbl_Data", "", 0);
  if (table > 0) printf("%d records\n", (int)BdxRltnRecordCount(table));
  BdxSessCloseDb(session);
  BdxSessDelete(session);
  return table > 0 ? 0 : 1;
}
