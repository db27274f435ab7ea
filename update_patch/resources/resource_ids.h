/* Resource ids, shared by the resource script and the C++ sources. */
#pragma once

/* Program texts 2001 to 2004 and the pack list 2005. */
#define IDS_CAPTION 2001
#define IDS_BROWSE_PROMPT 2002
#define IDS_BRAND_NAME 2003
#define IDS_PRODUCT_NAME 2004
#define IDR_PACK_LIST 2005
/* The size and SHA-256 of each shipped pack, in a program built with them. */
#define IDR_SEAL 2006

/* The confirmation dialog: its template name and its read-only folder field. */
#define IDD_PATCH "PATCH"
#define IDC_FOLDER 1001

/* The icon group the shell shows for the file. */
#define IDI_UPDATE_PATCH 101
