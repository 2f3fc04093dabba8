// The rich text reader: one pass over the bytes with an explicit group stack.
#include "frontend/rtf/RtfReader.h"

#include <array>
#include <cstring>

namespace Rtf {

namespace {

// 0x80..0x9F of code page 1252; the rest of the page equals Latin-1.
constexpr std::array<uint16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Destinations whose text is not part of the document.
constexpr const char* SkippedDestinations[] = {"fonttbl",    "colortbl",
                                               "stylesheet", "info",
                                               "pict",       "header",
                                               "headerl",    "headerr",
                                               "headerf",    "footer",
                                               "footerl",    "footerr",
                                               "footerf",    "footnote",
                                               "object",     "fldinst",
                                               "themedata",  "colorschememapping",
                                               "datastore",  "latentstyles",
                                               "listtable",  "listoverridetable",
                                               "rsidtbl",    "generator",
                                               "xmlnstbl",   "filetbl",
                                               "revtbl",     "pgdsctbl",
                                               "listtext",   "pntext",
                                               "pntxta",     "pntxtb",
                                               "bkmkstart",  "bkmkend",
                                               "template",   "nonshppict",
                                               "shppict",    "userprops",
                                               "docvar",     "mmathPr",
                                               "operator",   "author",
                                               "title",      "subject",
                                               "keywords",   "comment",
                                               "company",    "creatim",
                                               "revtim",     "printim",
                                               "buptim"};

// The match is exact and case-sensitive, so a new name must be listed just as it stands after the
// backslash. `Word` asks this only for the first item of a group.
bool IsSkippedDestination(std::string_view word) {
  for (const char* name : SkippedDestinations) {
    if (word == name) return true;
  }
  return false;
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Returns -1 for anything but a hex digit, which lets the caller drop a malformed escape instead
// of decoding it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a group inherits and gives back: `Run` pushes a copy at "{" and restores it at "}", so a
// format change or `Skip` set inside a group ends with that group.
struct TGroupState {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  int HalfPoints = 24;
  int UnicodeSkip = 1;  // fallback characters after \uN
  bool Skip = false;    // inside a destination that is not shown
};

// Good for one `Run` only: the position, the stack and the collected runs are not reset. `Run`
// splits the bytes, `ControlItem` and `Word` interpret what follows a backslash, and text from all
// of them ends in `Character`.
class TReader {
 public:
  explicit TReader(std::string_view data) : Data(data) {}

  bool Run(std::vector<TRtfRun>& runs) {
    Stack.reserve(16);
    size_t i = 0;
    while (i < Data.size() &&
           (Data[i] == ' ' || Data[i] == '\t' || Data[i] == '\r' || Data[i] == '\n'))
      ++i;
    // `i` is at most `Data.size()`, so `compare` cannot throw, and empty or blank input simply
    // fails the match.
    if (Data.compare(i, 5, "{\\rtf") != 0) return false;
    // Left on the brace itself, so that the loop opens the outer group like any other. The "rtf"
    // word then reaches `Word`, which has no branch for it.
    Pos = i;
    bool closed = false;
    while (Pos < Data.size() && !closed) {
      const char c = Data[Pos];
      if (c == '{') {
        ++Pos;
        // Tested before the push: 256 groups may be open at once, and the 257th ends the reading.
        if (static_cast<int>(Stack.size()) >= MaxGroupDepth) return false;
        Stack.push_back(State);
        DestinationStart = true;
      } else if (c == '}') {
        ++Pos;
        if (Stack.empty()) return false;
        State = Stack.back();
        Stack.pop_back();
        PendingSkip = 0;
        DestinationStart = false;
        // The end of the outermost group ends the document; bytes after it are not looked at.
        closed = Stack.empty();
      } else if (c == '\\') {
        ++Pos;
        if (!ControlItem()) return false;
      } else if (c == '\r' || c == '\n' || c == '\0') {
        // `DestinationStart` is left alone here, so a destination word still counts as first when
        // a line break stands between it and the brace.
        ++Pos;  // line breaks of the file are not text
      } else {
        ++Pos;
        DestinationStart = false;
        Character(Cp1252ToUnicode(static_cast<uint8_t>(c)));
      }
    }
    if (!closed) return false;
    runs = std::move(Runs);
    return true;
  }

 private:
  // A control word or symbol after its backslash.
  bool ControlItem() {
    if (Pos >= Data.size()) return false;
    const char c = Data[Pos];
    // Kept for this item, then cleared: whatever it is, it uses up the start of the group. In
    // "{\b\info" the word "info" is no longer first and skips nothing.
    const bool atDestinationStart = DestinationStart;
    DestinationStart = false;
    if (!IsLetter(c)) {
      ++Pos;
      switch (c) {
        case '\\':
        case '{':
        case '}':
          Character(static_cast<uint8_t>(c));
          break;
        case '~':
          Character(0x00A0);
          break;
        case '_':
          Character(0x2011);
          break;
        case '-':
          break;  // optional hyphen
        case '*':
          // Hides the whole group whatever word comes next. Later words still change `State`, but
          // `Character` drops the text and the closing brace restores the rest.
          if (atDestinationStart) State.Skip = true;
          break;
        case '\r':
        case '\n':
          // A backslash at a line's end is a paragraph break. With "\r\n" the "\r" gives the break
          // and `Run` passes over the "\n", so only one results.
          Character('\n');
          break;
        case '\'': {
          if (Pos + 2 > Data.size()) return false;
          const int high = HexValue(Data[Pos]);
          const int low = HexValue(Data[Pos + 1]);
          // Both bytes are consumed even when they are not hex digits. For "\'93" the value is 9 *
          // 16 + 3 = 0x93, which the table maps to U+201C.
          Pos += 2;
          if (high >= 0 && low >= 0)
            Character(Cp1252ToUnicode(static_cast<uint8_t>(high * 16 + low)));
          break;
        }
        default:
          break;  // unknown symbols are ignored
      }
      return true;
    }
    // A word is cut at 32 letters; letters beyond that are left for `Run` to read as text.
    const size_t start = Pos;
    while (Pos < Data.size() && IsLetter(Data[Pos]) && Pos - start < 32) ++Pos;
    const std::string_view word = Data.substr(start, Pos - start);
    bool hasParameter = false;
    bool negative = false;
    int64_t parameter = 0;
    // A minus belongs to the word only when a digit follows; otherwise it stays in the input and
    // becomes text.
    if (Pos < Data.size() && Data[Pos] == '-' && Pos + 1 < Data.size() && IsDigit(Data[Pos + 1])) {
      negative = true;
      ++Pos;
    }
    // At most ten digits enter the value, so it never exceeds 9,999,999,999 and cannot overflow
    // `int64_t`.
    const size_t digitsStart = Pos;
    while (Pos < Data.size() && IsDigit(Data[Pos])) {
      // Parameters are 16-bit words; keep reading digits but stop growing.
      if (Pos - digitsStart < 10) parameter = parameter * 10 + (Data[Pos] - '0');
      ++Pos;
      hasParameter = true;
    }
    if (negative) parameter = -parameter;
    // One space ends the word and is swallowed; a second one is text.
    if (Pos < Data.size() && Data[Pos] == ' ') ++Pos;
    Word(word, hasParameter, parameter, atDestinationStart);
    return true;
  }

  void Word(std::string_view word, bool hasParameter, int64_t parameter, bool atDestinationStart) {
    // A toggle without a number switches on: "\b" and "\b1" give bold, "\b0" ends it.
    const bool on = !hasParameter || parameter != 0;
    // Comes before every other test, because the payload must be jumped even in a hidden group or
    // among fallback characters; its bytes could hold braces and upset the group stack.
    if (word == "bin") {
      // Binary data of the given length follows; it is never text.
      const uint64_t length = parameter > 0 ? static_cast<uint64_t>(parameter) : 0;
      // Compared with what is left rather than added first, so a huge length cannot wrap. One that
      // reaches the end leaves the groups open, and `Run` then fails.
      Pos = length >= Data.size() - Pos ? Data.size() : Pos + length;
      return;
    }
    if (atDestinationStart && IsSkippedDestination(word)) {
      State.Skip = true;
      return;
    }
    if (PendingSkip > 0) {
      // A control word stands for one fallback character of \uN.
      --PendingSkip;
      return;
    }
    // Together with "cell" as a tab below, "row" turns a table into lines of tab-separated text.
    if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
      Character('\n');
    } else if (word == "tab" || word == "cell") {
      Character('\t');
    } else if (word == "b") {
      State.Bold = on;
    } else if (word == "i") {
      State.Italic = on;
    } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw") {
      State.Underline = on;
    } else if (word == "ulnone") {
      State.Underline = false;
    } else if (word == "fs") {
      // Sizes outside 1..1638 points are not meant; keep the previous one.
      if (hasParameter && parameter >= 2 && parameter <= 3276)
        State.HalfPoints = static_cast<int>(parameter);
    } else if (word == "plain") {
      State.Bold = State.Italic = State.Underline = false;
      State.HalfPoints = 24;
    } else if (word == "uc") {
      if (hasParameter && parameter >= 0 && parameter <= 16)
        State.UnicodeSkip = static_cast<int>(parameter);
    } else if (word == "u") {
      if (!hasParameter) return;
      int64_t value = parameter;
      // The parameter is a signed 16-bit number, so code units above 32767 arrive negative: -10179
      // + 65536 = 55357, which is 0xD83D. What is still out of range becomes U+FFFD.
      if (value < 0) value += 65536;
      if (value < 0 || value > 0xFFFF) value = 0xFFFD;
      Character(static_cast<uint32_t>(value));
      PendingSkip = State.UnicodeSkip;
    } else if (word == "emdash") {
      Character(0x2014);
    } else if (word == "endash") {
      Character(0x2013);
    } else if (word == "bullet") {
      Character(0x2022);
    } else if (word == "lquote") {
      Character(0x2018);
    } else if (word == "rquote") {
      Character(0x2019);
    } else if (word == "ldblquote") {
      Character(0x201C);
    } else if (word == "rdblquote") {
      Character(0x201D);
    } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
      Character(' ');
    }
  }

  void Character(uint32_t codePoint) {
    // Counted before the `Skip` test, so fallback characters are used up in hidden groups too.
    if (PendingSkip > 0) {
      --PendingSkip;
      return;
    }
    if (State.Skip) return;
    // UTF-16 pairs arrive as two \uN words.
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      // Held back until its partner comes. Any other shown character clears it at the reset below,
      // so an unpaired half leaves no text.
      HighSurrogate = codePoint;
      return;
    }
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
      if (HighSurrogate == 0) return;
      // For 0xD83D and 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      codePoint = 0x10000 + ((HighSurrogate - 0xD800) << 10) + (codePoint - 0xDC00);
    }
    HighSurrogate = 0;
    // Runs are opened by text, not by format words, so bold switched on and off with nothing
    // between leaves no empty run and the text goes on in the last one.
    if (Runs.empty() || !SameFormatAsState(Runs.back())) {
      TRtfRun run;
      run.Bold = State.Bold;
      run.Italic = State.Italic;
      run.Underline = State.Underline;
      run.HalfPoints = State.HalfPoints;
      Runs.push_back(std::move(run));
    }
    AppendUtf8(Runs.back().Text, codePoint);
  }

  // Must compare the same fields that `Character` copies into a new run; a format field missing
  // here would let differently formatted text join.
  bool SameFormatAsState(const TRtfRun& run) const {
    return run.Bold == State.Bold && run.Italic == State.Italic &&
           run.Underline == State.Underline && run.HalfPoints == State.HalfPoints;
  }

  std::string_view Data;
  // Never passes `Data.size()`; the subtraction for "bin" relies on that.
  size_t Pos = 0;
  TGroupState State;
  std::vector<TGroupState> Stack;
  std::vector<TRtfRun> Runs;
  bool DestinationStart = false;
  // Belongs to the reader, not to the group: an opening brace leaves it as it is, a closing one
  // clears it.
  int PendingSkip = 0;
  // 0 means that no first half is waiting.
  uint32_t HighSurrogate = 0;
};

}  // namespace

uint32_t Cp1252ToUnicode(uint8_t value) {
  if (value >= 0x80 && value <= 0x9F) return Cp1252High[value - 0x80];
  return value;
}

void AppendUtf8(std::string& text, uint32_t codePoint) {
  // Replaced before the length is chosen, so a bad value is written as the three bytes of U+FFFD.
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) codePoint = 0xFFFD;
  if (codePoint < 0x80) {
    text.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    // U+20AC, for instance, splits into 0x2, 0x02 and 0x2C and is written as E2 82 AC.
    text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// The same test as at the start of `TReader::Run`; the two must change together, or data
// recognised here would be refused by `ReadRtf`. Only the start is examined, so a true result does
// not promise a successful read.
bool LooksLikeRtf(std::string_view data) {
  size_t i = 0;
  while (i < data.size() &&
         (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
    ++i;
  return data.compare(i, 5, "{\\rtf") == 0;
}

bool ReadRtf(std::string_view data, std::vector<TRtfRun>& runs) {
  runs.clear();
  TReader reader(data);
  if (!reader.Run(runs)) {
    runs.clear();
    return false;
  }
  return true;
}

}  // namespace Rtf
