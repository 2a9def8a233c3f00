// Access lists of the files and folders setup installs.
#pragma once

#include <windows.h>

// Replaces the access list of the file or folder by one entry: Everyone with full
// access, inherited by subfolders and files.
bool GrantEveryoneAccess(const wchar_t* path);

// Gives the open file 'to' (opened with WRITE_DAC) the access list of the open
// file 'from' (READ_CONTROL) as it stands, its protection from inheritance too.
bool CopyAccessList(HANDLE from, HANDLE to);
