// Handle tables of the module: devices and sources by handle. Handles count up from 1 and are
// never reused, so a stale handle is refused instead of reaching another object.
//
// Lock: the registry mutex (RegistryMutex) guards both tables, the handle counter and every
// device's list of deleted sources. It is taken before a source's mutex, never after.
#include <unordered_map>

#include "d3d_internal.h"

namespace tavod3d {

namespace {

struct Registry {
    std::mutex mutex;
    uintptr_t nextHandle = 1;
    std::unordered_map<uintptr_t, Device *> devices;
    std::unordered_map<uintptr_t, std::shared_ptr<Source>> sources;
};

Registry &TheRegistry() {
    static Registry *registry = new Registry;  // outlives every static destructor
    return *registry;
}

}  // namespace

std::mutex &RegistryMutex() {
    return TheRegistry().mutex;
}

uintptr_t NextHandle() {
    return TheRegistry().nextHandle++;
}

void AddDevice(Device *device) {
    TheRegistry().devices[device->id] = device;
}

void RemoveDevice(uintptr_t id) {
    TheRegistry().devices.erase(id);
}

Device *FindDevice(uintptr_t id) {
    auto &devices = TheRegistry().devices;
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second;
}

void AddSource(std::shared_ptr<Source> source) {
    const uintptr_t id = source->id;
    TheRegistry().sources[id] = std::move(source);
}

std::shared_ptr<Source> FindSource(uintptr_t id) {
    auto &sources = TheRegistry().sources;
    auto it = sources.find(id);
    return it == sources.end() ? nullptr : it->second;
}

std::shared_ptr<Source> TakeSource(uintptr_t id) {
    auto &sources = TheRegistry().sources;
    auto it = sources.find(id);
    if (it == sources.end()) {
        return nullptr;
    }
    std::shared_ptr<Source> source = std::move(it->second);
    sources.erase(it);
    return source;
}

std::vector<std::shared_ptr<Source>> TakeSourcesOf(uintptr_t deviceId) {
    std::vector<std::shared_ptr<Source>> taken;
    auto &sources = TheRegistry().sources;
    for (auto it = sources.begin(); it != sources.end();) {
        if (it->second->deviceId == deviceId) {
            taken.push_back(std::move(it->second));
            it = sources.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

Device *DeviceOnItsThread(uintptr_t id) {
    Device *device;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        device = FindDevice(id);
    }
    // Only the device's own thread deletes it, so the pointer stays valid for this caller.
    if (device == nullptr || device->thread != std::this_thread::get_id()) {
        return nullptr;
    }
    return MakeCurrent(device->context) ? device : nullptr;
}

std::shared_ptr<Source> SourceOf(const Device *device, uintptr_t id) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::shared_ptr<Source> source = FindSource(id);
    if (source == nullptr || source->deviceId != device->id) {
        return nullptr;
    }
    return source;
}

}  // namespace tavod3d
