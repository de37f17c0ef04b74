/*
 * Loads the device catalog lazily, once per process, and answers lookups from it. Snapshot holds
 * gMutex while it loads and then hands out a shared_ptr to an immutable Loaded, so a caller keeps
 * a consistent catalog even if DevicesReload drops it meanwhile. Load takes the first existing
 * candidate file, then reads it and each .dev file beside it, in name order, into one catalog; any
 * failure empties the catalog and records why. The public lookups fill a caller-owned CDevices in
 * order: DeviceFind picks a family, DeviceTagSet a set, DeviceCmds an item.
 */
#include "kits/devices/devices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "kits/devices/device_catalog.h"
#include "kits/devices/library_folder.h"

namespace talvern::devices {
namespace {

namespace fs = std::filesystem;

constexpr char kDataFileName[] = "devices.dat";
constexpr char kExtensionSuffix[] = ".dev";
// When this environment variable is set and not empty, its file is the only candidate.
constexpr char kFileVariable[] = "TALVERN_DEVICES_FILE";

// catalog is empty whenever error is not; file names the main file even on failure.
struct Loaded {
  DeviceCatalog catalog;
  std::string error;
  std::string file;
};

std::mutex gMutex;                          // guards gLoaded
std::shared_ptr<const Loaded> gLoaded;      // null until first use or after DevicesReload

// The variable first; then beside the library (build tree); then the installed data folder.
std::vector<std::string> CandidateFiles() {
  // A set variable shuts out every other location, even when its file does not exist.
  if (const char* chosen = std::getenv(kFileVariable); chosen && *chosen) return {chosen};
  std::vector<std::string> candidates;
  const std::string folder = LibraryFolder();
  // With no library folder known, only the installed data folder is tried.
  if (!folder.empty()) {
    candidates.push_back((fs::path(folder) / kDataFileName).string());
    candidates.push_back(
        (fs::path(folder) / TALVERN_DEVICES_RELATIVE_DATADIR / kDataFileName).lexically_normal().string());
  }
  candidates.push_back((fs::path(TALVERN_DEVICES_INSTALL_DATADIR) / kDataFileName).string());
  return candidates;
}

// Binary mode keeps CR bytes; the reader strips them line by line.
bool ReadWholeFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  text = buffer.str();
  return true;
}

// Every *.dev file in the folder of the main file, in name order.
std::vector<std::string> ExtensionFiles(const std::string& mainFile) {
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path folder = fs::path(mainFile).parent_path();
  // A directory error ends the listing quietly with what was collected; an empty parent means the
  // current directory.
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == kExtensionSuffix && it->is_regular_file(ec)) {
      files.push_back(it->path().string());
    }
  }
  // Sorted as full path strings, which within one folder is the byte order of the names.
  std::sort(files.begin(), files.end());
  return files;
}

std::shared_ptr<Loaded> Load() {
  auto loaded = std::make_shared<Loaded>();
  const std::vector<std::string> candidates = CandidateFiles();
  std::error_code ec;
  for (const std::string& candidate : candidates) {
    // An error from exists counts as the file being absent.
    if (fs::exists(candidate, ec)) {
      loaded->file = candidate;
      break;
    }
  }
  if (loaded->file.empty()) {
    // The first candidate is recorded so DevicesFile can still name a file.
    loaded->file = candidates.front();
    std::string tried;
    for (const std::string& candidate : candidates) tried += (tried.empty() ? "" : ", ") + candidate;
    loaded->error = "device definitions not found (looked for " + tried + "; set " +
                    std::string(kFileVariable) + " to choose a file)";
    return loaded;
  }

  std::vector<std::string> files{loaded->file};
  for (const std::string& extension : ExtensionFiles(loaded->file)) {
    // A main file ending in .dev would be listed again; skipping it avoids reading it twice, which
    // would fail as duplicate families.
    if (extension != loaded->file) files.push_back(extension);
  }
  // All files feed one catalog, so a family in a .dev file that repeats a name from the main file
  // is a duplicate error; reading stops at the first failure.
  for (const std::string& file : files) {
    std::string text;
    if (!ReadWholeFile(file, text)) {
      loaded->error = "cannot read device definitions " + file;
      break;
    }
    const ReadResult result = ReadDeviceFile(text, file, loaded->catalog);
    if (!result.ok()) {
      loaded->error = result.error;
      break;
    }
  }
  if (loaded->error.empty() && loaded->catalog.families.empty()) {
    loaded->error = loaded->file + ": no [family ...] section";
  }
  // Half a catalogue would hide the mistake: offer nothing and say why.
  if (!loaded->error.empty()) loaded->catalog = {};
  return loaded;
}

std::shared_ptr<const Loaded> Snapshot() {
  // The lock is held across Load, so concurrent first callers wait and the files are read once.
  std::lock_guard lock(gMutex);
  if (!gLoaded) {
    auto loaded = Load();
    // Printed once per load, not once per lookup.
    if (!loaded->error.empty()) std::fprintf(stderr, "Devices: %s\n", loaded->error.c_str());
    gLoaded = std::move(loaded);
  }
  return gLoaded;
}

// The range check guards records filled from an older catalog before a reload.
const DeviceFamily* FoundFamily(const Loaded& loaded, const CDevices& record) {
  const auto& families = loaded.catalog.families;
  if (record.family < 0 || static_cast<std::size_t>(record.family) >= families.size()) return nullptr;
  return &families[static_cast<std::size_t>(record.family)];
}

}  // namespace

int DeviceFamilyLong(std::string& name, int index) {
  name.clear();
  const auto loaded = Snapshot();
  if (!loaded->error.empty()) return kNoData;
  const auto& families = loaded->catalog.families;
  // A negative index or one past the end returns 0 with an empty name.
  if (index < 0 || static_cast<std::size_t>(index) >= families.size()) return 0;
  const DeviceFamily& family = families[static_cast<std::size_t>(index)];
  name = family.longName;
  return family.flags;
}

int DeviceFind(CDevices& record, const std::string& familyLongName) {
  // The record is reset first, so any failure leaves it describing no family.
  record.family = -1;
  record.tagSet = -1;
  record.flags = 0;
  record.tagSetName.clear();
  record.itemName.clear();
  record.continuousCount = 0;
  const auto loaded = Snapshot();
  if (!loaded->error.empty()) return kNoData;
  const auto& families = loaded->catalog.families;
  for (std::size_t i = 0; i < families.size(); ++i) {
    // Exact, case-sensitive comparison; the first match wins.
    if (families[i].longName == familyLongName) {
      record.family = static_cast<int>(i);
      record.flags = families[i].flags;
      return record.family;
    }
  }
  return kNotFound;
}

int DeviceTagSet(CDevices& record, std::string& name, int index) {
  name.clear();
  const auto loaded = Snapshot();
  if (!loaded->error.empty()) return kNoData;
  const DeviceFamily* family = FoundFamily(*loaded, record);
  if (!family) return kNotFound;
  const int count = static_cast<int>(family->tagSets.size());
  // Out of range leaves the current set unchanged and still returns the count.
  if (index < 0 || index >= count) return count;
  const DeviceTagSetData& set = family->tagSets[static_cast<std::size_t>(index)];
  name = set.name;
  record.tagSet = index;
  record.tagSetName = set.name;
  // Choosing a set clears the item fields left from the previous set.
  record.itemName.clear();
  record.continuousCount = 0;
  return count;
}

int DeviceCmds(CDevices& record, std::string& text, int index) {
  text.clear();
  const auto loaded = Snapshot();
  if (!loaded->error.empty()) return kNoData;
  const DeviceFamily* family = FoundFamily(*loaded, record);
  if (!family || record.tagSet < 0 || static_cast<std::size_t>(record.tagSet) >= family->tagSets.size())
    return kNotFound;
  const DeviceTagSetData& set = family->tagSets[static_cast<std::size_t>(record.tagSet)];
  const int count = static_cast<int>(set.items.size());
  if (index < 0 || index >= count) return count;
  const DeviceItem& item = set.items[static_cast<std::size_t>(index)];
  text = item.definition;
  record.itemName = item.name;
  // continuousCount is copied only when a definition is returned.
  record.continuousCount = set.continuousCount;
  return count;
}

std::string DevicesError() { return Snapshot()->error; }

std::string DevicesFile() { return Snapshot()->file; }

// Callers still holding an older snapshot keep using it until they let it go.
void DevicesReload() {
  std::lock_guard lock(gMutex);
  gLoaded.reset();
}

}  // namespace talvern::devices
