// Requests on devices: passed to the device manager by device key.
#include "core/notifier.h"
#include "core/payloads.h"
#include "core/profiles.h"
#include "core/request_table.h"
#include "core/upgrade.h"

namespace tovi::core {
namespace {

using K = AnswerKind;
using R = shell::HandlerResult;

const Request kDeviceRequests[] = {
    {"Reset", K::TrueOrFalse, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::Reset>(c.message, [&](const auto& p) {
             return answerBool(c.dm().Reset(p.Device));
         });
     }},
    {"GetDPI", K::Value, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetDPI>(c.message, [&](const auto& p) {
             return answerValue(c.dm().GetDPI(p.Device));
         });
     }},
    {"SetDPI", K::TrueOrFalse, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetDPI>(c.message, [&](const auto& p) {
             return answerBool(c.dm().SetDPI(p.Device, p.DPI.DPIs, p.DPI.DPILevels));
         });
     }},
    {"SetMode", K::TrueOrFalse, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetMode>(c.message, [&](const auto& p) {
             return answerBool(c.dm().SetMode(p.Device, p.Mode));
         });
     }},
    {"GetCustomLE", K::Value, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetCustomLE>(c.message, [&](const auto& p) {
             return answerValue(c.dm().GetCustomLE(p.Device));
         });
     }},
    {"SetCustomLE", K::TrueOrFalse, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetCustomLE>(c.message, [&](const auto& p) {
             return answerBool(c.dm().SetCustomLE(p.Device, p.CustomLE));
         });
     }},
    {"SetLEDEffect", K::TrueOrFalse, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetLEDEffect>(c.message, [&](const auto& p) {
             return answerBool(c.dm().SetLEDEffect(p.Device, p.LEDEffect));
         });
     }},
    {"SetReportRate", K::TrueOrFalse, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetReportRate>(c.message, [&](const auto& p) {
             return answerBool(
                 c.dm().SetReportRate(p.Device, p.ReportRate.USBReports, p.ReportRate.WLReports));
         });
     }},
    {"SetAdvanceSetting", K::TrueOrFalse, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetAdvanceSetting>(c.message, [&](const auto& p) {
             return answerBool(c.dm().SetAdvanceSetting(p.Device, p.AdvanceSetting));
         });
     }},
    {"GetConfigData", K::Value, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetConfigData>(c.message, [&](const auto& p) {
             return answerValue(c.dm().GetConfigData(p.Device));
         });
     }},
    {"SetConfigData", K::TrueOrFalse, false, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetConfigData>(c.message, [&](const auto& p) {
             return answerBool(c.dm().SetConfigData(p.Device, p.Config));
         });
     }},
    // The device gets the profile with the steps of its bound macros from the library.
    {"SetKeyDefine", K::TrueOrFalse, true, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetKeyDefine>(c.message, [&](const auto& p) {
             driver::Profile completed = processProfileMacros(c.store(), p.Profile);
             return answerBool(c.dm().SetKeyDefine(p.Device, std::move(completed)));
         });
     }},
    // A copy of the map taken under the manager's lock, encoded after it was released. A page
    // loaded anew asks for it first: while an upgrade runs, the page is told so before the map
    // (which shows the device as its boot loader) reaches it.
    {"GetDeviceList", K::Value, false, true,
     [](RequestCall& c) -> R {
         const driver::DeviceMap devices = c.dm().GetDeviceList();
         if (c.app.notifier) c.app.notifier->RepeatUpgradeProgress();
         return answerValue(devices);
     }},
    {"UpgradeFireware", K::TrueOrError, true, true,
     [](RequestCall& c) -> R {
         return withPayload<payload::UpgradeFireware>(c.message, [&](const auto& p) {
             if (!c.app.notifier) return failureOf(K::TrueOrError, kErrUpgradeFailed);
             UpgradeContext ctx{c.dm(), c.app.upgrade, *c.app.notifier, c.dataFolder};
             ctx.stopping = c.app.quitting.get_token();
             return answerStatus(upgradeFireware(ctx, p.Device, p.ModelID));
         });
     }},
    {"CheckDriver", K::TrueOrFalse, false, false,
     [](RequestCall&) -> R { return answerBool(true); }},
};

}  // namespace

std::span<const Request> deviceRequests() { return kDeviceRequests; }

}  // namespace tovi::core
