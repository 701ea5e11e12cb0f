// Requests on the model data, the key profiles and the macro library in the shell's data
// folder. Every name that becomes a path is checked by the storage layer; paths the user picked
// for an import are used as given, those for an export get the file type's extension when they
// have none.
#include "core/export_path.h"
#include "core/macros.h"
#include "core/model_data.h"
#include "core/payloads.h"
#include "core/profiles.h"
#include "core/request_table.h"

namespace tovi::core {
namespace {

using K = AnswerKind;
using R = shell::HandlerResult;

constexpr std::string_view kProfileExtension = "kpf";
constexpr std::string_view kMacroExtension = "kmf";

const Request kStorageRequests[] = {
    {"GetModelList", K::Value, true, false,
     [](RequestCall& c) -> R { return answerValue(getModelList(c.dataFolder)); }},
    {"GetModelConfig", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetModelConfig>(c.message, [&](const auto& p) {
             return answerValue(getModelConfig(c.dataFolder, p.ModelID));
         });
     }},
    {"GetModelKeyMap", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetModelKeyMap>(c.message, [&](const auto& p) {
             return answerValue(getModelKeyMap(c.dataFolder, p.ModelID));
         });
     }},
    {"GetModelProfile", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetModelProfile>(c.message, [&](const auto& p) {
             return answerValue(getModelProfile(c.dataFolder, p.ModelID));
         });
     }},
    {"GetProfiles", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetProfiles>(c.message, [&](const auto& p) {
             return answerValue(getProfiles(c.store(), p.ModelID));
         });
     }},
    {"GetSelectProfile", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetSelectProfile>(c.message, [&](const auto& p) {
             return answerValue(getSelectProfile(c.store(), p.ModelID));
         });
     }},
    {"SetSelectProfile", K::TrueOrFalse, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::SetSelectProfile>(c.message, [&](const auto& p) {
             return answerBool(setSelectProfile(c.store(), p.ModelID, p.Name));
         });
     }},
    {"AddProfile", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::AddProfile>(c.message, [&](const auto& p) {
             return answerStatus(addProfile(c.store(), p.ModelID, p.Name));
         });
     }},
    {"DelProfile", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::DelProfile>(c.message, [&](const auto& p) {
             return answerStatus(delProfile(c.store(), p.ModelID, p.Name));
         });
     }},
    {"ReadProfile", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::ReadProfile>(c.message, [&](const auto& p) {
             return answerValue(readProfile(c.store(), p.ModelID, p.Name));
         });
     }},
    {"SaveProfile", K::TrueOrFalse, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::SaveProfile>(c.message, [&](const auto& p) {
             return answerBool(saveProfile(c.store(), p.ModelID, p.Name, p.Profile));
         });
     }},
    {"ImportProfile", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::ImportProfile>(c.message, [&](const auto& p) {
             return answerValue(importProfile(c.store(), p.ModelID, p.Path));
         });
     }},
    {"ExportProfile", K::TrueOrFalse, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::ExportProfile>(c.message, [&](const auto& p) {
             const ExportTarget target = exportTarget(p.Path, kProfileExtension);
             return answerBool(
                 exportProfile(c.store(), p.ModelID, p.Name, p.Profile, target.path.string(), target.existing));
         });
     }},
    {"RenameProfile", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::RenameProfile>(c.message, [&](const auto& p) {
             return answerStatus(renameProfile(c.store(), p.ModelID, p.Name, p.NewName));
         });
     }},
    {"GetMacroCategorys", K::Value, true, false,
     [](RequestCall& c) -> R { return answerValue(getMacroCategorys(c.store())); }},
    {"AddMacroCategory", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::AddMacroCategory>(c.message, [&](const auto& p) {
             return answerStatus(addMacroCategory(c.store(), p.Category));
         });
     }},
    {"DelMacroCategory", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::DelMacroCategory>(c.message, [&](const auto& p) {
             return answerStatus(delMacroCategory(c.store(), p.Category));
         });
     }},
    {"GetMacros", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::GetMacros>(c.message, [&](const auto& p) {
             return answerValue(getMacros(c.store(), p.Category));
         });
     }},
    {"AddMacro", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::AddMacro>(c.message, [&](const auto& p) {
             return answerStatus(addMacro(c.store(), p.Category, p.Name));
         });
     }},
    {"DelMacro", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::DelMacro>(c.message, [&](const auto& p) {
             return answerStatus(delMacro(c.store(), p.Category, p.Name));
         });
     }},
    {"ReadMacro", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::ReadMacro>(c.message, [&](const auto& p) {
             return answerValue(readMacro(c.store(), p.Category, p.Name));
         });
     }},
    {"SaveMacro", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::SaveMacro>(c.message, [&](const auto& p) {
             return answerStatus(saveMacro(c.store(), p.Category, p.Name, p.Macrofile));
         });
     }},
    {"ImportMacro", K::Value, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::ImportMacro>(c.message, [&](const auto& p) {
             return answerValue(importMacro(c.store(), p.Path));
         });
     }},
    {"ExportMacro", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::ExportMacro>(c.message, [&](const auto& p) {
             const ExportTarget target = exportTarget(p.Path, kMacroExtension);
             return answerStatus(exportMacro(c.store(), p.Name, p.Macrofile, target.path.string(), target.existing));
         });
     }},
    {"RenameMacro", K::TrueOrError, true, false,
     [](RequestCall& c) -> R {
         return withPayload<payload::RenameMacro>(c.message, [&](const auto& p) {
             return answerStatus(renameMacro(c.store(), p.Category, p.Name, p.NewName));
         });
     }},
};

}  // namespace

std::span<const Request> storageRequests() { return kStorageRequests; }

}  // namespace tovi::core
