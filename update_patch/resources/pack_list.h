/* The pack list: each name and its NUL, then an empty name. A C string literal adds one more
   NUL, and so does the resource script, so both hold the same 29 bytes. */
#pragma once

#define PACK_LIST_BYTES "csv.pac\0data.pac\0patch.pac\0\0"
