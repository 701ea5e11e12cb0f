// Which entry of the model list a device is: the matching rules, as pure functions over the
// model list and the identity the device reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/records.h"

namespace tovi::driver {

using ModelList = std::vector<std::shared_ptr<Model>>;

// The settings that steer matching (the core sets them before the manager starts).
struct MatchSettings {
    std::string mockModel;  // empty: no mock model
    bool fuzzyModel = false;
};

// The identity the rules look at.
struct FirmwareIdentity {
    std::uint32_t FWID = 0;
    std::uint32_t RealFWID = 0;
    std::uint16_t FWVersion = 0;
};

// A wired device, boot loader or receiver. The rules, first that gives a model wins: mock
// model (never for a receiver), fuzzy, real identifier, identifier. Null when none fits.
std::shared_ptr<Model> matchModel(const ModelList& models, const MatchSettings& settings,
                                  const FirmwareIdentity& id, bool isReceiver);

// Which part of a receiver a paired entry stands for.
enum class PairedPart { Mouse, Keyboard };

// A mouse or keyboard paired to a receiver, from the receiver's view of it. The mock rule
// takes the first entry with the mock ModelID and uses it only when its Type suits the part
// ("Mouse_Game" or "Mouse" for a mouse, "Keyboard" for a keyboard); then the same three
// identifier rules as matchModel.
std::shared_ptr<Model> matchPairedModel(const ModelList& models, const MatchSettings& settings,
                                        const RFDeviceInfo& part, PairedPart which);

}  // namespace tovi::driver
