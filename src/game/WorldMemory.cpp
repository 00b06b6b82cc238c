// Box2D's memory. The library asks for all of it through b2Alloc_Default and
// b2Free_Default, which this file defines in place of the library's own (they are
// exported, and the library calls them through the dynamic linker). While a match is
// being worked on, its world's arena is current on that thread, and every allocation
// lands in it; so one range of memory holds the world with its bodies, contacts and
// broad-phase, and copying that range copies the world.
#include "game/GameLocal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Far more than a field can hold (a full field is about a megabyte); only the part in
// use is backed by memory.
constexpr size_t ArenaBytes = size_t(64) << 20;
constexpr size_t Alignment = 16;
constexpr int32_t SizeClasses = 27;  // blocks of 2^4 to 2^26 bytes, header included

// Sits at the start of the arena, so that a byte copy of the arena carries it. Holds
// offsets from the arena's start, never addresses, so that a copy elsewhere stays true.
struct ArenaHeader {
    uint64_t top;                     // bytes in use from the arena's start
    uint64_t freeBlocks[SizeClasses]; // offset of the first free block of each class, 0 none
    bool spilled;                     // an allocation did not fit and went to the heap
};

// Before each block: its size class.
struct BlockHeader {
    uint64_t sizeClass;
    uint64_t padding;  // keeps the block after it aligned to 16 bytes
};
static_assert(sizeof(BlockHeader) == Alignment);

// The memory whose arena takes this thread's allocations; through the memory, so that
// a scope follows the match into the fresh world of its next match.
thread_local const WorldMemory* currentMemory = nullptr;

// The arenas alive, so that a free from outside a match's scope still finds its owner.
std::mutex arenasLock;
std::vector<uint8_t*> arenas;

ArenaHeader& HeaderOf(uint8_t* arena)
{
    return *reinterpret_cast<ArenaHeader*>(arena);
}

uint8_t* OwnerOf(void* memory)
{
    const auto* byte = static_cast<uint8_t*>(memory);
    std::lock_guard<std::mutex> hold(arenasLock);
    for (uint8_t* arena : arenas) {
        if (byte >= arena && byte < arena + ArenaBytes)
            return arena;
    }
    return nullptr;
}

int32_t SizeClassOf(size_t bytes)
{
    int32_t sizeClass = 4;
    while ((size_t(1) << sizeClass) < bytes + sizeof(BlockHeader))
        ++sizeClass;
    return sizeClass;
}

void* ArenaAlloc(uint8_t* arena, size_t bytes)
{
    ArenaHeader& header = HeaderOf(arena);
    const int32_t sizeClass = SizeClassOf(bytes);
    if (sizeClass >= SizeClasses)
        return nullptr;
    uint64_t offset = header.freeBlocks[sizeClass];
    if (offset != 0) {
        std::memcpy(&header.freeBlocks[sizeClass], arena + offset, sizeof(uint64_t));
    } else {
        const uint64_t size = uint64_t(1) << sizeClass;
        if (header.top + size > ArenaBytes)
            return nullptr;
        offset = header.top;
        header.top += size;
    }
    reinterpret_cast<BlockHeader*>(arena + offset)->sizeClass = static_cast<uint64_t>(sizeClass);
    return arena + offset + sizeof(BlockHeader);
}

void ArenaFree(uint8_t* arena, void* memory)
{
    ArenaHeader& header = HeaderOf(arena);
    uint8_t* block = static_cast<uint8_t*>(memory) - sizeof(BlockHeader);
    const uint64_t sizeClass = reinterpret_cast<BlockHeader*>(block)->sizeClass;
    assert(sizeClass < SizeClasses);
    std::memcpy(block, &header.freeBlocks[sizeClass], sizeof(uint64_t));
    header.freeBlocks[sizeClass] = static_cast<uint64_t>(block - arena);
}

// An arena aligned to its size, its header written, registered.
uint8_t* MapArena()
{
    void* mapped = mmap(nullptr, ArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* arena = static_cast<uint8_t*>(mapped);
    ArenaHeader& header = HeaderOf(arena);
    header = ArenaHeader{};
    header.top = (sizeof(ArenaHeader) + Alignment - 1) / Alignment * Alignment;
    std::lock_guard<std::mutex> hold(arenasLock);
    arenas.push_back(arena);
    return arena;
}

void UnmapArena(uint8_t* arena)
{
    {
        std::lock_guard<std::mutex> hold(arenasLock);
        arenas.erase(std::remove(arenas.begin(), arenas.end(), arena), arenas.end());
    }
    munmap(arena, ArenaBytes);
}

// Copies the image into the arena, in one pass: every 8-byte word that pointed into
// the old arena points to the same place in the new one. Box2D's pointers are all
// aligned; a float pair or an integer pair would have to equal such an address bit
// for bit to be taken for one.
void PasteMoved(uint8_t* arena, const WorldImage& image)
{
    static_assert(sizeof(ArenaHeader) % sizeof(uintptr_t) == 0);
    std::memcpy(arena, image.bytes.data(), sizeof(ArenaHeader));
    const auto from = reinterpret_cast<uintptr_t>(image.from);
    const uintptr_t delta = reinterpret_cast<uintptr_t>(arena) - from;
    const uintptr_t top = image.bytes.size();
    const size_t words = top / sizeof(uintptr_t);
    const auto* source = reinterpret_cast<const uintptr_t*>(image.bytes.data());
    auto* target = reinterpret_cast<uintptr_t*>(arena);
    for (size_t i = sizeof(ArenaHeader) / sizeof(uintptr_t); i < words; ++i) {
        const uintptr_t word = source[i];
        target[i] = word - from < top ? word + delta : word;
    }
}

}  // namespace

void* b2Alloc_Default(int32 size)
{
    uint8_t* arena = currentMemory != nullptr ? currentMemory->arena : nullptr;
    if (arena != nullptr && size >= 0) {
        if (void* memory = ArenaAlloc(arena, static_cast<size_t>(size)))
            return memory;
        HeaderOf(arena).spilled = true;
    }
    return std::malloc(static_cast<size_t>(size));
}

void b2Free_Default(void* memory)
{
    if (memory == nullptr)
        return;
    if (uint8_t* arena = OwnerOf(memory))
        ArenaFree(arena, memory);
    else
        std::free(memory);
}

WorldScope::WorldScope(const WorldMemory& memory) : previous(currentMemory)
{
    currentMemory = &memory;
}

WorldScope::~WorldScope()
{
    currentMemory = previous;
}

WorldMemory::~WorldMemory()
{
    Release();
}

namespace {

// The world goes; its arena stays mapped, its pages touched, for the next one.
void DestroyWorld(WorldMemory& memory)
{
    if (memory.world == nullptr)
        return;
    WorldScope scope(memory);
    memory.world->~b2World();  // frees what went to the heap while no arena was current
    memory.world = nullptr;
}

}  // namespace

void WorldMemory::Release()
{
    if (arena == nullptr)
        return;
    DestroyWorld(*this);
    UnmapArena(arena);
    arena = nullptr;
}

void NewWorld(WorldMemory& memory, b2Vec2 gravity)
{
    memory.Release();
    memory.arena = MapArena();
    WorldScope scope(memory);
    void* place = b2Alloc_Default(sizeof(b2World));
    memory.world = new (place) b2World(gravity);
}

bool CopyWorld(const WorldMemory& memory, WorldImage& image)
{
    const ArenaHeader& header = HeaderOf(memory.arena);
    if (header.spilled) {
        image.bytes.clear();
        return false;
    }
    image.bytes.assign(memory.arena, memory.arena + header.top);
    image.from = memory.arena;
    image.world = memory.world;
    return true;
}

uintptr_t PasteWorld(WorldMemory& memory, const WorldImage& image)
{
    assert(!image.bytes.empty());
    DestroyWorld(memory);
    if (memory.arena == nullptr)
        memory.arena = MapArena();
    PasteMoved(memory.arena, image);
    const uintptr_t delta = reinterpret_cast<uintptr_t>(memory.arena) - reinterpret_cast<uintptr_t>(image.from);
    memory.world = reinterpret_cast<b2World*>(reinterpret_cast<uintptr_t>(image.world) + delta);
    return delta;
}

bool IsInWorld(const WorldImage& image, const void* pointer)
{
    const auto* byte = static_cast<const uint8_t*>(pointer);
    return byte >= image.from && byte < image.from + image.bytes.size();
}

void PrepareWorldsForThreads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WorldMemory memory;
        NewWorld(memory, b2Vec2(0.0f, -10.0f));
        WorldScope scope(memory);
        b2PolygonShape box;
        box.SetAsBox(1.0f, 1.0f);
        b2BodyDef def;
        def.type = b2_dynamicBody;
        memory->CreateBody(&def)->CreateFixture(&box, 1.0f);
        memory->CreateBody(&def)->CreateFixture(&box, 1.0f);
        memory->Step(1.0f / 60.0f, 1, 1);
    });
}
