// Image indices of the folder tree's nodes and the file list's rows. The engine
// picks them; each front end draws them its own way (the window's pictures).
#pragma once

inline constexpr int ImageFolder = 0;
inline constexpr int ImageFolderOpen = 1;
inline constexpr int ImageDeletedTop = 2;
inline constexpr int ImageLostTop = 3;
inline constexpr int ImageSearchedTop = 4;
inline constexpr int ImageFile = 5;
inline constexpr int ImageDeletedFolder = 6;
inline constexpr int ImageDeletedFolderOpen = 7;
inline constexpr int ImageDeletedFile = 8;
/// One past the last index.
inline constexpr int ImageCount = 9;
