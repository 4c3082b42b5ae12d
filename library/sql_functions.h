#pragma once
// The SQL function and the collation that every media database connection
// registers (media_database::open):
//
//   containers_first(TYPE)   1 for containers (object types 4 to 10), 2 for
//                            items (1, 2, 3, 11); NULL for NULL, reals, texts
//                            and blobs; any other integer fails the statement.
//                            "order by containers_first(TYPE), ..." lists
//                            folders before files.
//   x COLLATE UNPREFIXED     compares the sort keys of the texts
//                            (sort_keys.h: without leading articles, case
//                            and accents folded).
#include "library/CppSQLite3DB.h"

// Registers both on the connection; throws CppSQLite3Exception.
void register_containers_first(CppSQLite3DB& db);
void register_unprefixed_collation(CppSQLite3DB& db);
