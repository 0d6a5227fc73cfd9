/*
 * Turns a key plan into a single line of text, which a test can compare with a plain string.
 * PlanText walks the strokes in order and has KeyName put a word to each code, the modifiers
 * first, in the order the stroke holds them, and the key last.
 */
#pragma once
// Key plans written as a user reads them: "shift+a", "altgr+q enter".

#include <linux/input-event-codes.h>

#include <string>

#include "platform/host/keys/key_plan.h"

namespace scanpipe::testing {

inline std::string KeyName(std::uint16_t key) {
  static const std::pair<std::uint16_t, const char*> kNames[] = {
      {KEY_LEFTSHIFT, "shift"}, {KEY_RIGHTALT, "altgr"},   {KEY_LEFTCTRL, "ctrl"},       {KEY_LEFTALT, "alt"},
      {KEY_TAB, "tab"},         {KEY_ENTER, "enter"},      {KEY_SPACE, "space"},         {KEY_EURO, "euro"},
      {KEY_MINUS, "minus"},     {KEY_EQUAL, "equal"},      {KEY_LEFTBRACE, "leftbrace"}, {KEY_RIGHTBRACE, "rightbrace"},
      {KEY_SEMICOLON, "semicolon"}, {KEY_APOSTROPHE, "apostrophe"}, {KEY_GRAVE, "grave"}, {KEY_BACKSLASH, "backslash"},
      {KEY_COMMA, "comma"},     {KEY_DOT, "dot"},          {KEY_SLASH, "slash"},         {KEY_102ND, "102nd"},
      {KEY_1, "1"}, {KEY_2, "2"}, {KEY_3, "3"}, {KEY_4, "4"}, {KEY_5, "5"}, {KEY_6, "6"}, {KEY_7, "7"},
      {KEY_8, "8"}, {KEY_9, "9"}, {KEY_0, "0"},
      {KEY_Q, "q"}, {KEY_W, "w"}, {KEY_E, "e"}, {KEY_R, "r"}, {KEY_T, "t"}, {KEY_Y, "y"}, {KEY_U, "u"},
      {KEY_I, "i"}, {KEY_O, "o"}, {KEY_P, "p"}, {KEY_A, "a"}, {KEY_S, "s"}, {KEY_D, "d"}, {KEY_F, "f"},
      {KEY_G, "g"}, {KEY_H, "h"}, {KEY_J, "j"}, {KEY_K, "k"}, {KEY_L, "l"}, {KEY_Z, "z"}, {KEY_X, "x"},
      {KEY_C, "c"}, {KEY_V, "v"}, {KEY_B, "b"}, {KEY_N, "n"}, {KEY_M, "m"},
  };
  for (const auto& [code, name] : kNames) {
    if (code == key) return name;
  }
  // A code that is not in the table still shows, as its decimal number: 59 gives "#59".
  return std::string("#").append(std::to_string(key));
}

inline std::string PlanText(const host::KeyPlan& plan) {
  std::string text;
  for (const host::KeyStroke& stroke : plan) {
    // The text is empty only before the first stroke, as KeyName does not return an empty name, so
    // spaces stand between strokes alone: shift with a, then enter, gives "shift+a enter".
    if (!text.empty()) text += ' ';
    for (const std::uint16_t modifier : stroke.modifiers) text += KeyName(modifier) + '+';
    text += KeyName(stroke.key);
  }
  return text;
}

}  // namespace scanpipe::testing
