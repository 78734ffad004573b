/*
 * Checks how a key turns into a command and how key releases are matched to earlier presses. The
 * command tests run tables of cases through commandForKey, first by key symbol alone, then with a
 * scan code and a NumberRowCodes value saying how that code is numbered; numberRowCodesOf gives
 * that value for an SDL video driver's name. The KeysDown tests feed one object presses and
 * releases in sequence, so each expectation there depends on the calls before it.
 */
#include "app/key_table.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

struct KeyCase {
  SDLKey key;
  KeyAction action;
  // 0 in the cases whose action is not SelectPort.
  int port;
};

// With the symbol alone, the keypad digits select nothing, and neither do 9 and 0, since the ports
// run from 1 to 8.
TEST(KeyTable, EachKeyGivesItsCommandAndEveryOtherKeyNothing) {
  const KeyCase cases[] = {
      {SDLK_ESCAPE, KeyAction::Quit, 0},  {SDLK_SPACE, KeyAction::Snapshot, 0},
      {SDLK_1, KeyAction::SelectPort, 1}, {SDLK_2, KeyAction::SelectPort, 2},
      {SDLK_3, KeyAction::SelectPort, 3}, {SDLK_4, KeyAction::SelectPort, 4},
      {SDLK_5, KeyAction::SelectPort, 5}, {SDLK_6, KeyAction::SelectPort, 6},
      {SDLK_7, KeyAction::SelectPort, 7}, {SDLK_8, KeyAction::SelectPort, 8},
      {SDLK_0, KeyAction::None, 0},       {SDLK_9, KeyAction::None, 0},
      {SDLK_KP1, KeyAction::None, 0},     {SDLK_KP8, KeyAction::None, 0},
      {SDLK_a, KeyAction::None, 0},       {SDLK_RETURN, KeyAction::None, 0},
      {SDLK_LSHIFT, KeyAction::None, 0},  {SDLK_q, KeyAction::None, 0},
  };
  for (const KeyCase& c : cases) {
    const KeyCommand command = commandForKey(c.key);
    EXPECT_EQ(command.action, c.action) << "key " << c.key;
    EXPECT_EQ(command.port, c.port) << "key " << c.key;
  }
}

TEST(NumberRowCodes, AreKnownForTheDriversThatShowAWindowHereAndOnWindows) {
  EXPECT_EQ(numberRowCodesOf("x11"), NumberRowCodes::XKeycodes);
  EXPECT_EQ(numberRowCodesOf("dga"), NumberRowCodes::XKeycodes);
  EXPECT_EQ(numberRowCodesOf("wayland"), NumberRowCodes::XKeycodes);  // sdl12-compat
  EXPECT_EQ(numberRowCodesOf("kmsdrm"), NumberRowCodes::XKeycodes);   // sdl12-compat
  EXPECT_EQ(numberRowCodesOf("windib"), NumberRowCodes::PcScanCodes);
  EXPECT_EQ(numberRowCodesOf("directx"), NumberRowCodes::PcScanCodes);
  EXPECT_EQ(numberRowCodesOf("windows"), NumberRowCodes::PcScanCodes);  // sdl12-compat
  // The name has to match exactly: "X11" in capitals and "x11 " with a trailing blank are both
  // Unknown, although "x11" is known.
  for (const char* other : {"Quartz", "cocoa", "fbcon", "dummy", "X11", "", "x11 "}) {
    EXPECT_EQ(numberRowCodesOf(other), NumberRowCodes::Unknown) << '"' << other << '"';
  }
  EXPECT_EQ(numberRowCodesOf(nullptr), NumberRowCodes::Unknown);
}

struct RowCase {
  const char* what;
  SDLKey key;
  // 0 stands for a key that came without a scan code.
  std::uint8_t scanCode;
  KeyAction action;
  int port;
};

// cases decays to a pointer here, so n must be the array's own length; the callers take it with
// std::size. The driver and what texts only label a failure.
void expectCommands(NumberRowCodes row, const char* driver, const RowCase* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const RowCase& c = cases[i];
    const KeyCommand command = commandForKey(c.key, c.scanCode, row);
    EXPECT_EQ(command.action, c.action) << driver << ": " << c.what;
    EXPECT_EQ(command.port, c.port) << driver << ": " << c.what;
  }
}

// The number row of a French layout as classic SDL's x11 driver reports it: the unshifted symbols,
// with or without Shift, and the X keycodes.
TEST(KeyTable, OnXTheNumberRowsPlaceSelectsThePortWhateverTheLayoutTypesThere) {
  // SDL 1.2 numbers its WORLD symbols from Latin-1 code 160 upwards, so SDLK_WORLD_73 is 233, the
  // e acute.
  const SDLKey eAcute = SDLK_WORLD_73, cCedilla = SDLK_WORLD_71, aGrave = SDLK_WORLD_64;
  // Keycodes 10 to 17 are the places of ports 1 to 8, so the port is the code less 9: the
  // quotation mark at 12 gives port 3. Places 18 and 19 give nothing. A digit symbol still counts
  // at a code outside the row, as SDLK_3 at 200 does, while an ampersand with code 0 has neither a
  // digit nor a place to go by.
  const RowCase cases[] = {
      {"& (1)", SDLK_AMPERSAND, 10, KeyAction::SelectPort, 1},
      {"e acute (2)", eAcute, 11, KeyAction::SelectPort, 2},
      {"\" (3)", SDLK_QUOTEDBL, 12, KeyAction::SelectPort, 3},
      {"' (4)", SDLK_QUOTE, 13, KeyAction::SelectPort, 4},
      {"( (5)", SDLK_LEFTPAREN, 14, KeyAction::SelectPort, 5},
      {"- (6)", SDLK_MINUS, 15, KeyAction::SelectPort, 6},
      {"e grave (7)", SDLK_WORLD_72, 16, KeyAction::SelectPort, 7},
      {"_ (8)", SDLK_UNDERSCORE, 17, KeyAction::SelectPort, 8},
      {"c cedilla (9)", cCedilla, 18, KeyAction::None, 0},
      {"a grave (0)", aGrave, 19, KeyAction::None, 0},
      {"1 of a US layout", SDLK_1, 10, KeyAction::SelectPort, 1},
      {"8 of a US layout", SDLK_8, 17, KeyAction::SelectPort, 8},
      {"9 of a US layout", SDLK_9, 18, KeyAction::None, 0},
      {"0 of a US layout", SDLK_0, 19, KeyAction::None, 0},
      {"a of AZERTY (q of QWERTY)", SDLK_a, 24, KeyAction::None, 0},
      {"q of AZERTY (a of QWERTY)", SDLK_q, 38, KeyAction::None, 0},
      {"Escape", SDLK_ESCAPE, 9, KeyAction::Quit, 0},
      {"keypad 1", SDLK_KP1, 87, KeyAction::None, 0},
      {"keypad 8", SDLK_KP8, 80, KeyAction::None, 0},
      {"Space", SDLK_SPACE, 65, KeyAction::Snapshot, 0},
      {"a digit from elsewhere", SDLK_3, 200, KeyAction::SelectPort, 3},
      {"no scan code", SDLK_AMPERSAND, 0, KeyAction::None, 0},
  };
  expectCommands(NumberRowCodes::XKeycodes, "X", cases, std::size(cases));
}

TEST(KeyTable, OnWindowsTheNumberRowsPlaceIsItsPcScanCode) {
  // PC scan codes of the row lie 8 below the X keycodes, so the port is the code less 1: 0x09
  // gives port 8. The last case shows why the numbering must be known: 10 is port 1 on X but the
  // place of 9 here, which selects nothing.
  const RowCase cases[] = {
      {"& (1)", SDLK_AMPERSAND, 0x02, KeyAction::SelectPort, 1},
      {"e acute (2)", SDLK_WORLD_73, 0x03, KeyAction::SelectPort, 2},
      {"_ (8)", SDLK_UNDERSCORE, 0x09, KeyAction::SelectPort, 8},
      {"9", SDLK_9, 0x0A, KeyAction::None, 0},
      {"0", SDLK_0, 0x0B, KeyAction::None, 0},
      {"keypad 1", SDLK_KP1, 0x4F, KeyAction::None, 0},
      {"a", SDLK_a, 0x1E, KeyAction::None, 0},
      {"Escape", SDLK_ESCAPE, 0x01, KeyAction::Quit, 0},
      {"1 at an X keycode's place of 1 is 9 here", SDLK_AMPERSAND, 10, KeyAction::None, 0},
  };
  expectCommands(NumberRowCodes::PcScanCodes, "Windows", cases, std::size(cases));
}

TEST(KeyTable, WithADriverOfUnknownCodesOnlyTheKeySymbolCounts) {
  // The first two cases are pairs that select port 1 under the X and the PC numbering; here the
  // place is ignored. The digits carry codes outside either number row, so only their symbols can
  // give the port.
  const RowCase cases[] = {
      {"& at X's place of 1", SDLK_AMPERSAND, 10, KeyAction::None, 0},
      {"& at Windows' place of 1", SDLK_AMPERSAND, 0x02, KeyAction::None, 0},
      {"1", SDLK_1, 0x12, KeyAction::SelectPort, 1},
      {"8", SDLK_8, 0x1C, KeyAction::SelectPort, 8},
      {"a letter at X's place of 3", SDLK_b, 12, KeyAction::None, 0},
  };
  expectCommands(NumberRowCodes::Unknown, "unknown", cases, std::size(cases));
}

TEST(KeysDown, AReleaseCountsOnlyAfterItsPressOnce) {
  KeysDown keys;
  std::uint8_t scanCode = 12;
  EXPECT_FALSE(keys.release(SDLK_3, &scanCode)) << "pressed in another window";
  keys.press(SDLK_1, 10);
  keys.press(SDLK_ESCAPE, 9);
  scanCode = 9;
  EXPECT_TRUE(keys.release(SDLK_ESCAPE, &scanCode));
  EXPECT_FALSE(keys.release(SDLK_ESCAPE, &scanCode)) << "one press, one release";
  // The scan code tells the key: classic SDL reports the symbol the layout has at the time.
  scanCode = 10;
  // The press was SDLK_1 at code 10; the release matches by the code although its symbol is now
  // the ampersand.
  EXPECT_TRUE(keys.release(SDLK_AMPERSAND, &scanCode));
  // A key without a scan code is told by its symbol.
  keys.press(SDLK_2, 0);
  scanCode = 0;
  // A release that does not match leaves the press of 2 held, so the next line can still release
  // it.
  EXPECT_FALSE(keys.release(SDLK_3, &scanCode));
  EXPECT_TRUE(keys.release(SDLK_2, &scanCode));
  keys.press(SDLK_UNKNOWN, 0);
  EXPECT_FALSE(keys.release(SDLK_UNKNOWN, &scanCode)) << "no key to tell";
}

TEST(KeysDown, ClassicSdlsReleasesOnLosingTheKeyboardGetTheScanCodeOfThePress) {
  // The French layout's 3 (") and Escape held when the window loses the keyboard: classic SDL
  // releases them by symbol alone.
  KeysDown keys;
  keys.press(SDLK_QUOTEDBL, 12);
  keys.press(SDLK_ESCAPE, 9);
  // Goes in as 0, the release without a scan code, and comes back as the code stored at the press.
  // Without it the place would be lost: on X the quotation mark with 12 selects port 3, but its
  // symbol alone selects nothing.
  std::uint8_t scanCode = 0;
  ASSERT_TRUE(keys.release(SDLK_QUOTEDBL, &scanCode));
  EXPECT_EQ(scanCode, 12);
  // Cleared again because it still holds the 12 of the release before, which would not be a
  // release by symbol alone.
  scanCode = 0;
  ASSERT_TRUE(keys.release(SDLK_ESCAPE, &scanCode));
  EXPECT_EQ(scanCode, 9);
  // Released for good: the real release that follows in another window is never seen, and a
  // press there with its release here does nothing.
  scanCode = 12;
  EXPECT_FALSE(keys.release(SDLK_QUOTEDBL, &scanCode));
}

}  // namespace
