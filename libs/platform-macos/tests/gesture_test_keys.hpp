/*
 * Gives short names to the recognizer's modifier flags, to a few key codes and to event
 * construction, so that a table row fits on a line or two.
 */
#pragma once
// Key codes, modifier bits and event shorthands shared by the gesture tests.

#include <cstdint>

#include "platform_macos/gesture_recognizer.hpp"

namespace platform_macos::gesture::testkeys {

using K = GestureEvent::Kind;
using switcher_core::lane::LaneTarget;

inline constexpr std::uint64_t kCmd = kFlagCommand;
inline constexpr std::uint64_t kOpt = kFlagOption;
inline constexpr std::uint64_t kCtl = kFlagControl;
inline constexpr std::uint64_t kShift = kFlagShift;

inline constexpr std::uint16_t kKeyA = 0;
inline constexpr std::uint16_t kKeyE = 14;
inline constexpr std::uint16_t kKeyW = 13;
inline constexpr std::uint16_t kKey1 = 18;
inline constexpr std::uint16_t kKeyF5 = 96;
inline constexpr std::uint16_t kKeyBacktick = 50;

// Suits events without data; those carrying a lane or character use GestureEvent's own factory
// functions.
inline GestureEvent ev(K k) { return GestureEvent(k); }

}  // namespace platform_macos::gesture::testkeys
