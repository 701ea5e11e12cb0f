#include "driver/model_match.h"

namespace tovi::driver {
namespace {

bool sameVersionLow(const Model& m, std::uint16_t version) {
    return (m.FWVersion & 0xFFu) == (version & 0xFFu);
}

std::shared_ptr<Model> firstWith(const ModelList& models, std::uint32_t fwid,
                                 std::uint16_t version) {
    for (const auto& m : models) {
        if (m && m->FWID == fwid && sameVersionLow(*m, version)) return m;
    }
    return nullptr;
}

std::shared_ptr<Model> firstMock(const ModelList& models, const std::string& mock) {
    for (const auto& m : models) {
        if (m && m->ModelID == mock) return m;
    }
    return nullptr;
}

// fuzzy, real identifier, identifier
std::shared_ptr<Model> matchIdentity(const ModelList& models, const MatchSettings& settings,
                                     const FirmwareIdentity& id) {
    if (settings.fuzzyModel) {
        if (auto m = firstWith(models, id.FWID & 0xFFFF0000u, id.FWVersion)) return m;
    }
    if (id.RealFWID != 0) {
        if (auto m = firstWith(models, id.RealFWID, id.FWVersion)) return m;
    }
    return firstWith(models, id.FWID, id.FWVersion);
}

}  // namespace

std::shared_ptr<Model> matchModel(const ModelList& models, const MatchSettings& settings,
                                  const FirmwareIdentity& id, bool isReceiver) {
    if (!settings.mockModel.empty() && !isReceiver) {
        if (auto m = firstMock(models, settings.mockModel)) return m;
    }
    return matchIdentity(models, settings, id);
}

std::shared_ptr<Model> matchPairedModel(const ModelList& models, const MatchSettings& settings,
                                        const RFDeviceInfo& part, PairedPart which) {
    if (!settings.mockModel.empty()) {
        // Only the first entry with the mock ModelID counts, even when its type does not suit.
        if (auto m = firstMock(models, settings.mockModel)) {
            const bool suits = which == PairedPart::Mouse
                                   ? (m->Type == "Mouse_Game" || m->Type == "Mouse")
                                   : m->Type == "Keyboard";
            if (suits) return m;
        }
    }
    return matchIdentity(models, settings, {part.FWID, part.RealFWID, part.FWVersion});
}

}  // namespace tovi::driver
