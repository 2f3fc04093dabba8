// UTF-8 text helpers for names: code points, UTF-16 and DOS code pages to
// UTF-8, and simple case mapping for comparisons beyond ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Shown for characters that cannot be decoded (unpaired surrogates, bytes a
/// code page leaves undefined).
inline constexpr char32_t ReplacementCharacter = 0xFFFD;

/// Appends `codePoint` as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
void AppendCodePoint(std::string& text, char32_t codePoint);

/// The code point that starts at `text[at]`, advancing `at` past it. A byte that
/// does not start a valid UTF-8 sequence comes back as 0xDC00 + byte (a lone
/// surrogate, which decoded text never holds), so it still compares as itself.
char32_t NextCodePoint(const std::string& text, size_t& at);

/// Every code point of `text`, as `NextCodePoint` reads them.
std::vector<char32_t> CodePointsOf(const std::string& text);

/// Number of code points (columns for most names).
size_t CodePointCount(const std::string& text);

/// UTF-16 units up to the first zero unit or `count` units to UTF-8; a surrogate
/// without its partner becomes U+FFFD, so the damage stays visible.
std::string Utf16ToUtf8(const uint16_t* units, size_t count);

/// The simple lower-case form of a letter of Latin-1, Latin Extended-A, Greek,
/// Cyrillic or Armenian; any other code point unchanged.
char32_t LowerCase(char32_t codePoint);

/// The form under which two letters count as the same regardless of case:
/// `LowerCase`, with the Greek final sigma taken as sigma.
char32_t FoldCase(char32_t codePoint);

/// `LowerCase` over every code point of UTF-8 text.
std::string LowerCaseText(const std::string& text);

/// True when both texts are equal after `FoldCase` of every code point.
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

/// The DOS code pages whose tables are built in (437, 737, 850, 852, 857, 860,
/// 861, 863, 865, 866).
const std::vector<int>& SupportedCodePages();
bool IsSupportedCodePage(int codePage);

/// The character of `byte` in `codePage`; bytes below 0x80 are ASCII. An
/// unsupported code page is read as 850.
char32_t CodePageCharacter(uint8_t byte, int codePage);

/// `count` bytes of `codePage` text as UTF-8.
std::string CodePageToUtf8(const uint8_t* bytes, size_t count, int codePage);
