/*
 * Fills printf-style formats from typed arguments and holds the text helpers this needs.
 * FormatArgs copies literal text and parses each directive's flags, index, width and precision,
 * then Render picks the conversion by verb and by the kind of value held. Most conversions end in
 * Pad, which applies the width. Malformed directives and missing arguments leave a "%!" marker in
 * the output instead of failing, so a message is still produced.
 */
#include "common/format.h"

#include <cstdio>
#include <cstdlib>

namespace savr {
namespace {

struct Directive {
  bool minus = false;
  bool plus = false;
  bool zero = false;
  bool space = false;
  bool sharp = false;
  // A value of -1 means not given, which differs from an explicit 0 for precision: "%.0f" prints
  // no decimals, "%f" prints six.
  int width = -1;
  int precision = -1;
};

// Width counts bytes, not characters. Left alignment wins over zero fill, and zeros are used only
// for numeric text.
std::string Pad(std::string text, const Directive& directive, bool numeric) {
  if (directive.width < 0 || static_cast<int>(text.size()) >= directive.width) return text;
  size_t fill = static_cast<size_t>(directive.width) - text.size();
  if (directive.minus) return text + std::string(fill, ' ');
  if (directive.zero && numeric) {
    // Zeros go between the sign and the digits: -42 under "%05d" becomes "-0042".
    size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return text.substr(0, sign) + std::string(fill, '0') + text.substr(sign);
  }
  return std::string(fill, ' ') + text;
}

std::string Signed(int64_t v, const Directive& directive) {
  std::string text = std::to_string(v);
  if (v >= 0 && directive.plus) text = "+" + text;
  else if (v >= 0 && directive.space) text = " " + text;
  return text;
}

std::string Fixed(double v, const Directive& directive, char verb) {
  char format[16];
  // Builds a format such as "%+.2f" for the second call. Width is left out because Pad applies it
  // afterwards.
  std::snprintf(format, sizeof format, "%%%s.%d%c", directive.plus ? "+" : "",
                directive.precision < 0 ? 6 : directive.precision, verb);
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

std::string Hex(const FormatArg::Value& v, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // digits from the lowest up, then turned around
  auto hex_number = [&](uint64_t magnitude, bool negative) {
    std::string reversed;
    // The body runs at least once so that zero prints as "0".
    do {
      reversed += digits[magnitude & 15];
      magnitude >>= 4;
    } while (magnitude != 0);
    if (negative) reversed += '-';
    return std::string(reversed.rbegin(), reversed.rend());
  };
  if (auto* i = std::get_if<int64_t>(&v)) {
    // negated as unsigned: the most negative value has no positive int64_t
    auto bits = static_cast<uint64_t>(*i);
    return *i < 0 ? hex_number(0 - bits, true) : hex_number(bits, false);
  }
  if (auto* u = std::get_if<uint64_t>(&v)) return hex_number(*u, false);
  // Strings give two digits per byte, so "hi" becomes "6869".
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string out;
    for (unsigned char c : *s) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
  return "%!x(BADTYPE)";
}

// The default text of a value (%v, and %s/%d applied to another kind).
std::string Plain(const FormatArg::Value& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  if (auto* d = std::get_if<double>(&v)) return FormatFloatShortest(*d);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  // The four other alternatives of Value have returned above, so this get finds a string.
  return std::get<std::string>(v);
}

std::string Render(char verb, const FormatArg::Value& v, const Directive& directive) {
  switch (verb) {
    case 'd':
      if (auto* i = std::get_if<int64_t>(&v)) return Pad(Signed(*i, directive), directive, true);
      if (auto* u = std::get_if<uint64_t>(&v)) return Pad(std::to_string(*u), directive, true);
      // A value that does not suit the verb prints in its default form, without zero fill.
      return Pad(Plain(v), directive, false);
    case 'f':
    case 'e':
    case 'g': {
      double d = 0;
      if (auto* p = std::get_if<double>(&v)) d = *p;
      else if (auto* i = std::get_if<int64_t>(&v)) d = static_cast<double>(*i);
      else if (auto* u = std::get_if<uint64_t>(&v)) d = static_cast<double>(*u);
      else return Pad(Plain(v), directive, false);
      return Pad(Fixed(d, directive, verb), directive, true);
    }
    case 'x':
    case 'X': return Pad(Hex(v, verb == 'X'), directive, true);
    case 'q':
      if (auto* s = std::get_if<std::string>(&v)) return Pad(Quote(*s), directive, false);
      return Pad(Plain(v), directive, false);
    case 't':
    case 's':
    case 'v':
    case 'w': {
      std::string text = Plain(v);
      // Precision shortens only %s, and it counts bytes: "%.3s" turns "abcdef" into "abc".
      if (verb == 's' && directive.precision >= 0 && static_cast<int>(text.size()) > directive.precision) {
        text.resize(static_cast<size_t>(directive.precision));
      }
      bool numeric = !std::holds_alternative<std::string>(v) && !std::holds_alternative<bool>(v);
      return Pad(text, directive, numeric);
    }
    default: return std::string("%!") + verb + "(" + Plain(v) + ")";
  }
}

// Reads "[n]" at format[pos]; returns the zero-based index or -1.
int ReadIndex(std::string_view format, size_t& pos) {
  if (pos >= format.size() || format[pos] != '[') return -1;
  size_t close = format.find(']', pos);
  if (close == std::string_view::npos) return -1;
  // The text counts from one, so "[2]" yields 1. Text that is not a number reads as 0 and yields
  // -1, the same as no index, though pos still moves past the bracket.
  int n = std::atoi(std::string(format.substr(pos + 1, close - pos - 1)).c_str());
  pos = close + 1;
  return n - 1;
}

int ReadNumber(std::string_view format, size_t& pos) {
  // Without a digit pos stays put and -1 is returned, so the caller can tell a missing number from
  // 0.
  if (pos >= format.size() || format[pos] < '0' || format[pos] > '9') return -1;
  int n = 0;
  while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
    n = n * 10 + (format[pos++] - '0');
  }
  return n;
}

}  // namespace

FormatArg::FormatArg(const std::vector<std::string>& v) {
  std::string text = "[";
  for (size_t i = 0; i < v.size(); ++i) text += (i ? " " : "") + v[i];
  value_ = text + "]";
}

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next_arg = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    char c = format[pos++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (pos >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (format[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    Directive directive;
    for (bool flags = true; flags && pos < format.size();) {
      switch (format[pos]) {
        case '-':
          directive.minus = true;
          ++pos;
          break;
        case '+':
          directive.plus = true;
          ++pos;
          break;
        // A zero counts as a flag only ahead of the width: "%05d" sets zero and then reads width
        // 5, while in "%10d" the 1 ends the flags and ReadNumber takes both digits.
        case '0':
          directive.zero = true;
          ++pos;
          break;
        case ' ':
          directive.space = true;
          ++pos;
          break;
        case '#':
          directive.sharp = true;
          ++pos;
          break;
        default: flags = false;
      }
    }
    int index = ReadIndex(format, pos);
    directive.width = ReadNumber(format, pos);
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      directive.precision = ReadNumber(format, pos);
      // A dot with no digits after it means precision 0.
      if (directive.precision < 0) directive.precision = 0;
    }
    // The index may also stand right before the verb, as in "%5[2]s"; this one wins if both are
    // present.
    int late_index = ReadIndex(format, pos);
    if (late_index >= 0) index = late_index;
    if (pos >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[pos++];
    // An explicit index also moves the running position, so "%[2]s %s" prints the second argument
    // and then the third.
    if (index >= 0) next_arg = static_cast<size_t>(index);
    if (next_arg >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    out += Render(verb, args[next_arg++].value(), directive);
  }
  return out;
}

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {0, 0};
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {c, 1};
  // The lead byte tells the length. Continuation bytes (0x80 to 0xbf) and bytes from 0xf8 up
  // cannot begin a sequence and give 0.
  size_t length = c >= 0xf8 ? 0 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
  if (length == 0 || length > text.size()) return {0, 0};
  // Keeps the lead byte's payload bits; each following byte adds six. For C3 A9 that is 3, then 3
  // * 64 + 0x29 = 0xe9.
  uint32_t rune = length == 4 ? (c & 0x07u) : length == 3 ? (c & 0x0fu) : (c & 0x1fu);
  for (size_t k = 1; k < length; ++k) {
    unsigned char cc = static_cast<unsigned char>(text[k]);
    if ((cc & 0xc0) != 0x80) return {0, 0};
    rune = (rune << 6) | (cc & 0x3fu);
  }
  // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by length: C0 AF decodes to 0x2f, below the 0x80 that two bytes must reach,
  // and is refused.
  if (rune < kMin[length] || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return {0, 0};
  return {rune, length};
}

std::string Quote(std::string_view text) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        // Here continue resumes the outer while loop; only characters without a short escape reach
        // the control test below the switch.
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    // Invalid UTF-8 bytes print as \xNN.
    auto [rune, length] = DecodeRune(text.substr(i));
    if (length == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      // Skips just the one bad byte, so a valid sequence starting right after it is still decoded.
      ++i;
      continue;
    }
    bool printable = !(rune < 0xa0 || rune == 0xad || (rune >= 0x2028 && rune <= 0x2029) || rune == 0xfeff ||
                       (rune >= 0xfff9 && rune <= 0xfffb));
    if (printable) {
      out.append(text.substr(i, length));
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, rune < 0x10000 ? "\\u%04x" : "\\U%08x", rune);
      out += buffer;
    }
    i += length;
  }
  return out + "\"";
}

std::string FormatFloatShortest(double value) {
  char buffer[64];
  // Seventeen significant digits restore any finite double, so the loop ends with a faithful text.
  // NaN equals nothing, runs through every precision and still prints as "nan".
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  std::string text = buffer;
  // %g writes e+05 where the default form writes e+05 too, but keeps
  // plain notation up to an exponent of 20.
  size_t e = text.find('e');
  if (e != std::string::npos) {
    int exponent = std::atoi(text.c_str() + e + 1);
    if (exponent >= -4 && exponent < 21) {
      // 100 already reads back from "1e+02", so it is written again as "100." plus zeros, and the
      // trimming leaves "100". The exponent bound also keeps this text well inside buffer.
      std::snprintf(buffer, sizeof buffer, "%.17f", value);
      text = buffer;
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
    }
  }
  return text;
}

}  // namespace savr
