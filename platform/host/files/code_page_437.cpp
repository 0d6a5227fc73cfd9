#include "platform/host/files/code_page_437.h"

#include <array>

namespace scanpipe::host {

namespace {

// The display's character generator, not the code page's control meanings: 0Dh is a note, not a
// carriage return, because the screen writer never interprets a byte.
constexpr std::array<std::string_view, 256> kGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  // 00h
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",  // 10h
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",  // 20h
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",  // 30h
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",  // 40h
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 50h
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",  // 60h
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",  // 70h
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 80h
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 90h
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // A0h
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // B0h
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // C0h
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // D0h
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // E0h
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",  // F0h
};

}  // namespace

std::string_view Cp437Glyph(std::uint8_t character) { return kGlyphs[character]; }

}  // namespace scanpipe::host

namespace scanpipe::host {

std::string Cp437ToUtf8(std::string_view text) {
  std::string utf8;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.append(kGlyphs[byte]);
    }
  }
  return utf8;
}

std::string Utf8ToCp437(std::string_view text) {
  bool whole = true;
  return Utf8ToCp437(text, whole);
}

bool FitsCp437(std::string_view text) {
  bool whole = true;
  Utf8ToCp437(text, whole);
  return whole;
}

std::string Utf8ToCp437(std::string_view text, bool& whole) {
  whole = true;
  std::string cp437;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) {
      cp437.push_back(text[at++]);
      continue;
    }
    // The length the lead byte announces; a stray byte stands for itself.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string_view sequence = text.substr(at, length);
    bool found = false;
    for (int byte = 0x80; byte <= 0xFF && length > 1; ++byte) {
      if (kGlyphs[static_cast<std::size_t>(byte)] == sequence) {
        cp437.push_back(static_cast<char>(byte));
        found = true;
        break;
      }
    }
    // A character the code page lacks keeps its own bytes.
    if (!found) {
      cp437.append(sequence);
      whole = false;
    }
    at += sequence.size();
  }
  return cp437;
}

}  // namespace scanpipe::host
