/*
 * Checks and decodes the four key layers of a key image the way the firmware does at a reload.
 * decodeKeyImage walks each 1024-byte layer, skips erased ones, and treats a wrong layer number or
 * checksum as fatal for that layer; otherwise it reads the twelve little-endian slot words. Each
 * macro-reference slot goes to decodeMacro, whose failures are collected in macroErrors while the
 * layer is still loaded.
 */
#include "tests/hidsim/firmware/mouse_game/mouse_game_key_layers.h"

#include <algorithm>
#include <cstdio>

#include "tests/hidsim/firmware/checksums.h"

namespace hidsim::mouse_game {

namespace {

// Formats a value as four hex digits, so even a single byte appears in the form 0x00FF.
std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// Reads a little-endian 16-bit word at byte offset at; the caller keeps at + 1 inside the span.
uint16_t word(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Decodes the macro block a slot of layer `layer` points at; an error text when it is not
// a well-formed block lying in that layer's macro area.
std::optional<Macro> decodeMacro(std::span<const uint8_t> image, size_t layer, uint16_t code, std::string& error) {
  // The slot code carries an even block address in its low twelve bits and the repeat-while-held
  // flag in bit 0; code 0x8041 gives address 0x0040 with the flag set.
  const size_t address = code & 0x0FFE;
  const bool whileHeldSlot = (code & 1) != 0;
  const size_t layerStart = layer * layerSize;
  const size_t layerEnd = layerStart + layerSize;
  // Bits 12-13 must be clear, and the 20 bytes of a block with no steps must fit between this
  // layer's macro area (layer start + 32) and the layer's end, so a slot can never name another
  // layer's block.
  if ((code & 0x3000) != 0 || address < layerStart + macroAreaOffset || address + 20 > layerEnd) {
    error = "points outside its layer's macro area";
    return std::nullopt;
  }
  if (image[address] != macroBlockTag) {
    error = "points at no macro block (tag " + hex4(image[address]) + ")";
    return std::nullopt;
  }
  const uint16_t length = word(image, address + 2);
  const bool toggle = (length & 1) != 0;
  // The length word without its toggle bit counts 4 plus two bytes per step; anything under 4
  // would give a negative step count.
  if ((length & ~1u) < 4) {
    error = "macro block length " + std::to_string(length) + " is too short";
    return std::nullopt;
  }
  // Layout: tag, play count, length word, twelve 0xFF bytes, n step words, the end step and a
  // 0x0000 word; length 8 gives n = 2 and a block of 24 bytes.
  const size_t n = ((length & ~1u) - 4) / 2;
  const size_t end = address + 20 + 2 * n;
  // Checked before any step is read, so the end-step and terminator reads below stay inside the
  // layer.
  if (end > layerEnd) {
    error = "macro block of " + std::to_string(n) + " steps runs past its layer";
    return std::nullopt;
  }
  for (size_t i = 4; i < 16; ++i) {
    if (image[address + i] != 0xFF) {
      error = "macro block byte " + std::to_string(i) + " is not 0xFF";
      return std::nullopt;
    }
  }
  const uint16_t endStep = word(image, address + 16 + 2 * n);
  // The end step's low 11 bits hold 2n + 3 and its high bits the repeat kind; with n = 2 in a
  // count slot that is 0x7000 | 7 = 0x7007.
  const uint16_t count = static_cast<uint16_t>((2 * n + 3) & 0x7FF);
  const uint16_t expected = static_cast<uint16_t>((whileHeldSlot ? 0x6800 : 0x7000) | count);
  if (endStep != expected) {
    error = "macro end step " + hex4(endStep) + ", expected " + hex4(expected);
    return std::nullopt;
  }
  if (whileHeldSlot && toggle) {
    error = "macro block is both repeat-while-held and toggle";
    return std::nullopt;
  }
  if (word(image, address + 18 + 2 * n) != 0x0000) {
    error = "macro block does not end with 0x0000";
    return std::nullopt;
  }
  Macro m;
  m.address = static_cast<uint16_t>(address);
  m.repeat = whileHeldSlot ? MacroRepeat::WhileHeld : toggle ? MacroRepeat::Toggle : MacroRepeat::Count;
  m.playCount = image[address + 1];
  // Only a count macro may carry a play count; while-held and toggle blocks need 0 in byte 1.
  if (m.repeat != MacroRepeat::Count && m.playCount != 0) {
    error = "repeating macro block has play count " + std::to_string(m.playCount);
    return std::nullopt;
  }
  for (size_t i = 0; i < n; ++i) m.steps.push_back(word(image, address + 16 + 2 * i));
  return m;
}

}  // namespace

KeyImageDecode decodeKeyImage(std::span<const uint8_t> image) {
  KeyImageDecode out;
  if (image.size() != keyImageSize) {
    out.fatal.push_back("key image of " + std::to_string(image.size()) + " bytes");
    return out;
  }
  for (size_t l = 0; l < layerCount; ++l) {
    const auto layer = image.subspan(l * layerSize, layerSize);
    const auto head = layer.first(macroAreaOffset);
    // A layer counts as erased when its first 32 bytes, which hold the slots, layer number and
    // checksum, are all 0xFF; its entry stays nullopt.
    if (std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0xFF; })) continue;  // erased
    const std::string name = "key layer " + std::to_string(l);
    if (layer[layerNumberOffset] != l) {
      out.fatal.push_back(name + ": layer number " + std::to_string(layer[layerNumberOffset]));
      // A fatal error skips only this layer, so every broken layer is reported in one pass; the
      // broken layer is not stored.
      continue;
    }
    // The checksum covers the layer's first 31 bytes, everything before the checksum byte itself.
    const uint8_t sum = checksum8(layer.first(layerChecksumOffset));
    if (layer[layerChecksumOffset] != sum) {
      out.fatal.push_back(name + ": checksum " + hex4(layer[layerChecksumOffset]) + ", expected " + hex4(sum));
      continue;
    }
    KeyLayer decoded;
    for (size_t k = 0; k < keySlotCount; ++k) {
      KeyFunction& f = decoded.keys[k];
      f.code = word(layer, 2 * k);
      if (!f.isMacroReference()) continue;
      std::string error;
      // A bad macro leaves macro empty but keeps the slot's code, and the layer is still stored
      // below.
      f.macro = decodeMacro(image, l, f.code, error);
      if (!f.macro) out.macroErrors.push_back(name + " key " + std::to_string(k) + " (" + hex4(f.code) + "): " + error);
    }
    out.layers[l] = std::move(decoded);
  }
  return out;
}

}  // namespace hidsim::mouse_game
