// Writes the fuzz targets' seed inputs into <seeds folder>/<target without fuzz_>/ (run by
// scripts/fuzz-seeds; the output is committed). Valid inputs that reach deep: real replies and
// reports of the simulated devices as the real devices read them, records and files as the
// program writes and ships them, frames and messages as the browser and the page send them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <hidapi/hidapi.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "core/app_config.h"
#include "driver/dongle/dongle_driver.h"
#include "driver/hid.h"
#include "driver/mouse_game/mouse_game_image.h"
#include "driver/records.h"
#include "driver/bootv1/saved_block_record.h"
#include "driver/keyboards/va73_driver.h"
#include "driver/keyboards/va73_image.h"
#include "driver/keyboards/za9r_driver.h"
#include "shell/single_instance.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/mouse_game/mouse_game_firmware.h"
#include "tests/hidsim/firmware/dongle/sim_dongle.h"
#include "tests/hidsim/firmware/keyboards/sim_keyboard.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tovi::driver;
using Bytes = std::vector<std::uint8_t>;

// The simulated bus stands in for hidapi (see fuzz_dispatcher.cpp).
[[gnu::used]] auto* const kSimulatedHidapi = &hid_enumerate;

// Set once by main from its only argument before any generator runs; every put joins it with the
// target's folder name.
fs::path seedsRoot;

// Creates the target folder when it is missing and truncates any file of the same name, so a
// second run replaces each seed instead of growing it.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = seedsRoot / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}
// Copies the bytes one per char into a string, so binary seeds go through the same writer
// unchanged.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    put(target, name, std::string(bytes.begin(), bytes.end()));
}

// Reads a file under the source folder whole and in binary. A file that cannot be opened ends the
// program with status 1, so no seed is ever built from empty text.
std::string source(const std::string& relative) {
    std::ifstream in(fs::path(TOVI_SOURCE_DIR) / relative, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot read %s\n", relative.c_str());
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Asks the simulated bus for the given ids and returns a shared copy of the first collection with
// usage page 0xFF0F and usage 1, the record form the drivers' Open takes. When no such collection
// is listed, the program exits with status 1.
std::shared_ptr<HIDDeviceInfo> vendorRecord(std::uint16_t vendor, std::uint16_t product) {
    for (const auto& r : hid::enumerate(vendor, product)) {
        if (r.UsagePage == 0xFF0F && r.Usage == 1) return std::make_shared<HIDDeviceInfo>(r);
    }
    std::fprintf(stderr, "make_fuzz_seeds: no vendor collection for %04x:%04x\n", vendor, product);
    std::exit(1);
}

// Every report the device sent while `run` ran, as a second reader of its vendor collection
// sees them (each open handle gets its own copy).
template <class Run>
std::vector<Bytes> reportsDuring(const HIDDeviceInfo& record, Run run) {
    // The tap is opened only after the caller's driver has opened the device, so the reports that
    // Open itself triggers are not kept; the bus copies a report only to the handles open at that
    // moment.
    auto tap = hid::open(record);
    if (!tap) std::exit(1);
    run();
    std::vector<Bytes> out;
    // Drains with a zero timeout, so the loop never waits. An empty optional (an error) or a count
    // of 0 (nothing due) ends it.
    while (true) {
        // A fresh 64-byte buffer for each read, cut to the count read, so each stored report holds
        // exactly the bytes that arrived.
        Bytes buf(64);
        auto n = tap->readTimeout(buf, 0);
        if (!n || *n == 0) break;
        buf.resize(*n);
        out.push_back(std::move(buf));
    }
    return out;
}

// Writes each distinct report once and numbers the files by first appearance, so reports A, B, A
// become prefix_0 = A and prefix_1 = B.
void putReports(const std::string& target, const std::string& prefix, const std::vector<Bytes>& reports) {
    std::set<Bytes> seen;
    int n = 0;
    for (const auto& r : reports) {
        if (seen.insert(r).second) put(target, prefix + "_" + std::to_string(n++), r);
    }
}

// The reset before the dongle is added makes it the only device on the bus; the reset at the end
// leaves nothing behind for the keyboard step.
void dongleReports() {
    hidsim::bus().reset();
    hidsim::bus().setFast(true);
    auto rx = std::make_shared<hidsim::SimDongle>();
    rx->pairMouse();
    hidsim::bus().add("rx", rx);
    const auto record = vendorRecord(hidsim::SimDongle::defaultVendorID, hidsim::SimDongle::defaultProductID);
    auto driver = std::make_shared<DongleDriver>();
    auto device = driver->Open(record);
    if (!device) std::exit(1);
    // Only what the dongle sends for the link change and the info request, which run while the tap
    // listens, becomes a seed.
    putReports("dongle_reports", "dongle", reportsDuring(*record, [&] {
                   rx->setLink(hidsim::dongle::Slot::Mouse, true, true, 80);
                   (void)device.value()->GetDeviceInfo();
               }));
    hidsim::bus().reset();
}

// Runs the same capture once per family, each on a freshly reset bus holding one simulated
// keyboard. The family flag picks the firmware id and version, the product id to look for, and the
// driver.
void keyboardReports() {
    using hidsim::keyboards::Family;
    for (const Family family : {Family::VA73, Family::ZA9R}) {
        const bool va73 = family == Family::VA73;
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        hidsim::keyboards::Options options;
        options.fwid = va73 ? 0x00730105 : 0x00920203;
        options.fwVersion = va73 ? 0x0105 : 0x0203;
        hidsim::bus().add("kb", std::make_shared<hidsim::SimKeyboard>(family, options));
        const auto record = vendorRecord(hidsim::SimKeyboard::vendorID,
                                         va73 ? hidsim::SimKeyboard::va73ProductID : hidsim::SimKeyboard::za9rProductID);
        // Both drivers are held through the base type, so the open and the capture below are the
        // same code for either family.
        std::shared_ptr<Driver> driver;
        if (va73) driver = std::make_shared<VA73Driver>();
        else driver = std::make_shared<ZA9RDriver>();
        auto device = driver->Open(record);
        if (!device) std::exit(1);
        // Both families write into one target folder, told apart by the va73 or za9r file prefix.
        putReports("keyboard_images", va73 ? "va73" : "za9r", reportsDuring(*record, [&] {
                       (void)device.value()->GetDeviceInfo();
                       (void)device.value()->GetCustomLE();
                   }));
    }
    // The last keyboard's handles end here; the colour block below is encoded without any device.
    hidsim::bus().reset();
    std::vector<LEDDefine> colours;
    // LED indexes 0, 7, 14 … 119 (18 entries). Odd indexes get the first colour and even ones the
    // second, so 0 gets #10e820 and 7 gets #f80808.
    for (std::uint32_t i = 0; i < 120; i += 7) colours.push_back({i, i % 2 ? "#f80808" : "#10e820"});
    // Written only when the encoder returns a block; a failed encode leaves no colour_block seed.
    if (auto block = va73::encodeCustomLE(colours)) put("keyboard_images", "colour_block", *block);
}

// The simulated firmware's default block is the factory seed. A copy of it is then changed through
// the driver's encoder, so the second seed is a block exactly as the program would write it.
void mouseImage() {
    const Bytes factory = hidsim::mouse_game::Options::defaultConfig();
    put("mouse_game_image", "factory_block", factory);
    Bytes block = factory;
    ConfigData config;
    config.FiringSpeed = 3;
    config.DPILEDs = std::vector<LEDDefine>{{0, "#ff0000"}, {1, "#00ff00"}, {2, "#0000ff"}};
    config.LEColors = std::vector<LEDDefine>{{0, "#102030"}, {3, "#abcdef"}};
    // encodeConfigData edits block in place, and the seed is written only when it reports success.
    if (mouse_game::encodeConfigData(block, config)) put("mouse_game_image", "written_block", block);
}

// The scripted devices' inputs (scripted_device.h): leading choices, then one step per report
// written; a target's steps are 0 (the firmware's reply as it is) once the input ends.
void deviceScripts() {
    // fuzz_mouse_game_replies: reader off/on, the operations (little-endian), then the steps.
    put("mouse_game_replies", "all_operations", Bytes{0x00, 0xFF, 0x0F});
    // The same operations as all_operations, with the leading choice set to 1 (reader on).
    put("mouse_game_replies", "all_operations_reader", Bytes{0x01, 0xFF, 0x0F});
    // Reader off and operations 0x0001, then steps 1 and 0: the first reply is dropped (send =
    // false) and the retry gets the firmware's reply unchanged.
    put("mouse_game_replies", "info_no_reply_then_retry", Bytes{0x00, 0x01, 0x00, 0x01, 0x00});
    // Operations 0x000C. Three writes are answered as they are; the fourth takes step 2, which
    // reads n = 0 % 4 + 1 = 1 change, an offset of 3 (modulo the reply length) and a value of 0,
    // so that reply's byte 3 becomes 0.
    put("mouse_game_replies", "config_bad_piece", Bytes{0x00, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00});
    // Reader on, then step 4 on the first write: a report made from the bytes after the step is
    // pushed before the firmware's own reply goes out.
    put("mouse_game_replies", "unasked_state_report", Bytes{0x01, 0x01, 0x00, 0x04, 0x20, 0x0E, 0x20, 0x01, 0x02});
    put("mouse_game_replies", "key_image_repeat", Bytes{0x00, 0x10, 0x00, 0x02, 0x05, 0x05, 0x05});
    // Operations 0x0018, three writes answered as they are, then step 7 on the fourth: its reply
    // is still queued and the device then leaves the bus.
    put("mouse_game_replies", "leaves_mid_write", Bytes{0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x07});
    // fuzz_bootv1_replies: family, image version, image size, image seed, then the steps.
    const char* families[] = {"mouse_chip", "receiver_chip", "chip96", "silent", "other"};
    // One seed per family index, 0 to 4, which is the first byte. The five bytes after it are the
    // same in each seed, and there are no steps, so every reply is the firmware's.
    for (std::uint8_t f = 0; f < 5; ++f) {
        put("bootv1_replies", std::string("upgrade_") + families[f], Bytes{f, 0x03, 0x01, 0x40, 0x00, 0x07});
    }
    // The mouse_chip upgrade with two more bytes: step 6 cuts the first reply to 5 % 65 = 5 bytes,
    // and every later reply is unchanged.
    put("bootv1_replies", "identity_cut", Bytes{0x00, 0x03, 0x01, 0x40, 0x00, 0x07, 0x06, 0x05});
    // Family 1, ten writes answered as they are, then step 2 on the eleventh: one change (0 % 4 +
    // 1), at offset 0x10 = 16 modulo the reply length, set to 0x55.
    put("bootv1_replies", "readback_changed", Bytes{0x01, 0x03, 0x01, 0x40, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x55});
}

// Each message is its JSON text followed by a NUL byte, so the frames joined into one seed stay
// apart.
std::string frame(const json& j) { return j.dump() + '\0'; }

// With session true the event carries session S1, the same session that target_gone later
// detaches; browser-level events pass false.
json event(const std::string& method, const json& params, bool session = true) {
    json e{{"method", method}, {"params", params}};
    if (session) e["sessionId"] = "S1";
    return e;
}

// The binding payload is always a string: a JSON value is dumped to its text, while a payload that
// is already a string, as for the layout seed, passes as it is.
std::string binding(const std::string& name, const json& payload) {
    return frame(event("Runtime.bindingCalled",
                       {{"name", name}, {"executionContextId", 1}, {"payload", payload.is_string() ? payload : json(payload.dump())}}));
}

// Most seeds begin with the creation of context 1 in frame T1, so the binding calls that follow
// name a context that has already been announced.
void browserFrames() {
    const std::string context = frame(event(
        "Runtime.executionContextCreated",
        {{"context", {{"id", 1}, {"origin", "http://tovi.invalid"}, {"auxData", {{"frameId", "T1"}, {"isDefault", true}}}}}}));
    const auto fetch = [](const std::string& id, const std::string& url) {
        return frame(event("Fetch.requestPaused", {{"requestId", id}, {"request", {{"url", url}}}}));
    };
    // Call ids 1 to 4 across the page seeds, each asking for a callback.
    put("browser_pipe", "page_message", context + binding("__toviSend", {{"id", 1}, {"cb", true}, {"message", {{"name", "GetModelList"}}}}));
    put("browser_pipe", "page_message_payload",
        context + binding("__toviSend", {{"id", 2}, {"cb", true}, {"message", {{"name", "ReadProfile"}, {"payload", {{"ModelID", "0x00710243"}, {"Name", "p"}}}}}}) +
            binding("__toviSend", {{"id", 3}, {"cb", true}, {"message", {{"name", "Fail"}, {"payload", json::array({1, 2})}}}}));
    put("browser_pipe", "page_dialog",
        context + binding("__toviSend", {{"id", 4}, {"cb", true}, {"dialog", "open"}, {"options", {{"title", "Import"}, {"filters", json::array({{{"name", "Profile"}, {"extensions", json::array({"kpf"})}}})}}}}));
    // The payload here is already a JSON string, so binding passes it through without dumping it a
    // second time.
    put("browser_pipe", "page_layout", context + binding("__toviLayout", json("{\"drag\":[[0,0,1200,40]],\"noDrag\":[[1100,0,100,40]]}")));
    // One seed with five paused requests: a page, a language file, a missing file, a path that
    // uses .. segments, and another origin.
    put("browser_pipe", "served_files",
        fetch("R1", "http://tovi.invalid/index.html") + fetch("R2", "http://tovi.invalid/res/lang/en.json") +
            fetch("R3", "http://tovi.invalid/missing.js") + fetch("R4", "http://tovi.invalid/../../etc/passwd") +
            fetch("R5", "https://elsewhere.invalid/"));
    // A full navigation cycle: the frame navigates, the load finishes, every context is cleared,
    // context 1 is created again and then destroyed.
    put("browser_pipe", "navigation",
        frame(event("Page.frameNavigated", {{"frame", {{"id", "T1"}, {"url", "http://tovi.invalid/index.html"}}}})) +
            frame(event("Page.loadEventFired", {{"timestamp", 1.5}})) + frame(event("Runtime.executionContextsCleared", json::object())) +
            context + frame(event("Runtime.executionContextDestroyed", {{"executionContextId", 1}})));
    put("browser_pipe", "target_gone",
        context + frame(event("Target.detachedFromTarget", {{"sessionId", "S1"}, {"targetId", "T1"}}, false)) +
            frame(event("Target.targetDestroyed", {{"targetId", "T1"}}, false)));
    // Replies to commands by id, one with a result and one with an error, and without any method
    // field.
    put("browser_pipe", "answers", frame({{"id", 1000}, {"result", {{"value", 1}}}}) +
                                       frame({{"id", 1001}, {"error", {{"code", -32000}, {"message", "gone"}}}}));
}

// One dispatcher seed per message, named after the message. The list follows a profile and a macro
// through add, save, read, rename, select and delete in that order, and saves the model's shipped
// profile as its content.
void pageMessages() {
    const std::string model = "0x00710243";
    const json profile = json::parse(source("resources/app/device/0x00710243/data/profile.json"));
    const std::vector<std::pair<std::string, json>> messages = {
        {"LoadAppConfig", nullptr},
        {"SaveAppConfig", {{"AppName", "Tovi"}, {"Version", "1.2"}, {"Language", "tr"}, {"WindowWidth", 1200}, {"WindowHeight", 900}}},
        {"GetModelList", nullptr},
        {"GetModelConfig", {{"ModelID", model}}},
        {"GetModelKeyMap", {{"ModelID", model}}},
        {"GetModelProfile", {{"ModelID", model}}},
        {"GetProfiles", {{"ModelID", model}}},
        {"AddProfile", {{"ModelID", model}, {"Name", "Game"}}},
        {"SaveProfile", {{"ModelID", model}, {"Name", "Game"}, {"Profile", profile}}},
        {"ReadProfile", {{"ModelID", model}, {"Name", "Game"}}},
        {"RenameProfile", {{"ModelID", model}, {"Name", "Game"}, {"NewName", "Work"}}},
        {"SetSelectProfile", {{"ModelID", model}, {"Name", "Work"}}},
        {"GetSelectProfile", {{"ModelID", model}}},
        {"DelProfile", {{"ModelID", model}, {"Name", "Work"}}},
        {"AddMacroCategory", {{"Category", "Games"}}},
        {"GetMacroCategorys", nullptr},
        {"AddMacro", {{"Category", "Games"}, {"Name", "Combo"}}},
        {"SaveMacro", {{"Category", "Games"}, {"Name", "Combo"}, {"Macro", {{"Type", "0"}, {"Cycles", "2"}, {"Content", json::array({{{"Type", "KeyDown"}, {"Code", "KeyA"}}, {{"Type", "Delay"}, {"Code", "20"}}, {{"Type", "KeyUp"}, {"Code", "KeyA"}}})}}}}},
        {"ReadMacro", {{"Category", "Games"}, {"Name", "Combo"}}},
        {"RenameMacro", {{"Category", "Games"}, {"Name", "Combo"}, {"NewName", "Rush"}}},
        {"GetMacros", {{"Category", "Games"}}},
        {"DelMacro", {{"Category", "Games"}, {"Name", "Rush"}}},
        {"DelMacroCategory", {{"Category", "Games"}}},
        {"GetDeviceList", nullptr},
        {"CheckDriver", nullptr},
        {"GetDPI", {{"Device", "sim/mouse/1"}}},
        {"SetDPI", {{"Device", "sim/mouse/1"}, {"DPI", {{"DPIs", json::array({{{"Level", 0}, {"DPI", 800}, {"Value", 4}}})}, {"DPILevels", json::array({0, 1, 2, 3})}}}}},
        {"SetMode", {{"Device", "sim/mouse/1"}, {"Mode", 1}}},
        {"SetLEDEffect", {{"Device", "sim/mouse/1"}, {"LEDEffect", {{"BLMode", 2}, {"Brightness", 5}}}}},
        {"SetReportRate", {{"Device", "sim/mouse/1"}, {"ReportRate", {{"USBReports", json::array({3, 3, 2, 1})}, {"WLReports", json::array({3, 3, 3, 3})}}}}},
        {"SetAdvanceSetting", {{"Device", "sim/mouse/1"}, {"AdvanceSetting", {{"WLPrimarySleep", 2}, {"MoveWakeUp", true}}}}},
        {"SetConfigData", {{"Device", "sim/mouse/1"}, {"Config", {{"FiringSpeed", 3}}}}},
        {"SetKeyDefine", {{"Device", "sim/mouse/1"}, {"Profile", profile}}},
        {"SetCustomLE", {{"Device", "sim/kb/1"}, {"CustomLE", json::array({{{"Index", 1}, {"Value", "#ff0000"}}})}}},
        {"UpgradeFireware", {{"Device", "sim/mouse/1"}, {"ModelID", model}}},
        {"HideWindow", nullptr},
        {"Unknown", json::array({1, "two"})},
    };
    // A null payload leaves the field out, so messages without arguments carry only their name.
    for (const auto& [name, payload] : messages) {
        json message{{"name", name}};
        if (!payload.is_null()) message["payload"] = payload;
        put("dispatcher", name, message.dump());
    }
}

// Each command line yields three seeds: the encoded line with a NUL for single_instance, the
// encoded line alone, and the arguments after the program name.
void commandLines() {
    const std::vector<std::vector<std::string>> lines = {
        {"/usr/bin/tovi"},
        {"/usr/bin/tovi", "-s", "QuitApp"},
        {"/opt/tovi/tovi", "--r", "/home/user/tovi data", "-l=tr", "-h", "mouse_game.html"},
        {"tovi", "-autorun=true", "-m", "0x00710243", "--", "-d"},
        {"tovi", "-x", "help"},
    };
    int n = 0;
    for (const auto& line : lines) {
        // Encoded by the shell's own encoder, so each seed is exactly what one instance hands to
        // another.
        const std::string text = tovi::shell::encodeCommandLine(line);
        put("single_instance", "line_" + std::to_string(n), text + '\0');
        put("command_line", "handed_over_" + std::to_string(n), text);
        std::string args;
        // The arguments after the program name joined by NUL bytes: {"tovi","-x","help"} gives -x,
        // NUL, help, and a line holding only the program gives an empty seed.
        for (std::size_t i = 1; i < line.size(); ++i) args += (i > 1 ? std::string(1, '\0') : std::string()) + line[i];
        put("command_line", "arguments_" + std::to_string(n), args);
        ++n;
    }
    // Two malformed hand-overs: valid JSON ended by NUL that is not a command line, and an array
    // with no closing bracket and no NUL.
    put("single_instance", "not_a_line", std::string("{\"a\":1}") + '\0');
    put("single_instance", "no_end", std::string("[\"tovi\",\"-s\""));
}

// Seeds from the defaults, from the same config with four fields changed, and from a partial file;
// the changed config is also the core AppConfig.json.
void settingsFiles() {
    tovi::core::AppConfig config;
    tovi::json::fillDefaults(config);
    put("startup_settings", "defaults.json", tovi::core::encodeAppConfig(config));
    config.Language = "tr";
    config.AutoRun = true;
    config.Homepage = "mouse_game.html";
    config.ModelSelect = "0x00710243";
    put("startup_settings", "changed.json", tovi::core::encodeAppConfig(config));
    put("startup_settings", "partial.json", R"({"Language":"tr","WindowWidth":1400})");
    put("core_files", "AppConfig.json", tovi::core::encodeAppConfig(config));

    // Wheel files: both values set, lines at -1 for a page at a time, chars only, and lines given
    // as a string where a number goes.
    put("wheel_settings", "both.json", R"({"WheelScrollLines":3,"WheelScrollChars":3})");
    put("wheel_settings", "page_at_a_time.json", R"({"WheelScrollLines":-1,"WheelScrollChars":5})");
    put("wheel_settings", "chars_only.json", R"({"WheelScrollChars":7})");
    put("wheel_settings", "lines_damaged.json", R"({"WheelScrollLines":"three","WheelScrollChars":4})");
}

// Decodes the shipped profile of the model (status 1 on failure), then sets its version, model and
// name. The profile and a three-step macro go to both targets with the same file names.
void storeFiles() {
    Profile profile;
    if (!tovi::json::decode(source("resources/app/device/0x00710243/data/profile.json"), profile)) std::exit(1);
    profile.Version = 2;
    profile.ModelID = "0x00710243";
    profile.Name = "Game";
    Macrofile macro;
    macro.Version = 1;
    macro.Name = "Combo";
    macro.Type = "0";
    macro.Cycles = "2";
    macro.Content = std::vector<MacroContent>{{"KeyDown", "A", "KeyA", ""}, {"Delay", "", "20", ""}, {"KeyUp", "A", "KeyA", ""}};
    for (const char* target : {"storage_files", "profile_transfer"}) {
        put(target, "profile.kpf", tovi::json::encode(profile));
        put(target, "macro.kmf", tovi::json::encode(macro));
    }
    // The selection file maps each model id to the name of its selected profile.
    put("storage_files", "profile.json", R"({"0x00710243":"Game","0x00010001":"Work"})");

    // The shipped device files, copied byte for byte.
    put("core_files", "modellist.json", source("resources/app/device/modellist.json"));
    put("core_files", "config.json", source("resources/app/device/0x00710243/config.json"));
    put("core_files", "keymap.json", source("resources/app/device/0x00710243/data/keymap.json"));
    put("core_files", "profile.json", source("resources/app/device/0x00710243/data/profile.json"));
    put("core_files", "ovixui_en.ovixl", source("resources/app/res/lang/ovixui_en.ovixl"));
}

// The receiver chip's saved block as the boot loader keeps it on disk: with a serial, without
// one, and a bare block as an earlier version wrote it.
void savedBlocks() {
    // Fills kBlockSize bytes with 0xA0 ^ i cut to 8 bits: byte 0 is 0xA0, byte 1 is 0xA1, byte 16
    // is 0xB0.
    std::vector<std::uint8_t> block(tovi::driver::saved_block::kBlockSize);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 ^ i);
    // The same block stored as a record with serial RX-1, as a record with an empty serial, and
    // bare with no record around it.
    put("saved_block", "serial.bin", tovi::driver::saved_block::encodeRecord({"RX-1", block}));
    put("saved_block", "no_serial.bin", tovi::driver::saved_block::encodeRecord({"", block}));
    put("saved_block", "bare_block.bin", block);
}

}  // namespace

// Exits with 2 unless given exactly one argument. The two device steps each reset the bus before
// their devices are added and again once they finish, so the steps that follow them run without
// any simulated device.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <seeds folder>\n");
        return 2;
    }
    seedsRoot = argv[1];
    dongleReports();
    keyboardReports();
    mouseImage();
    deviceScripts();
    browserFrames();
    pageMessages();
    commandLines();
    settingsFiles();
    storeFiles();
    savedBlocks();
    return 0;
}
