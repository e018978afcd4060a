/*
 * Lends a fixed set of buffers. Each buffer's user data points at the shared impl, and its release
 * callback is ReturnToPool, so the last Unref pushes it back home. Public calls reach the impl
 * through Enter, which counts them as users under the global pointer lock. Deinit clears the
 * pointer, sets shut, wakes waiters, waits for the users to leave and destroys the home buffers.
 * Exactly one of Deinit and the last ReturnToPool deletes the impl.
 */
#include "vendor/al/al_bufpool.h"

#include "vendor/al/al_metadata.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>

// Lives until the pool is shut and every lent buffer has come back, since a late release
// still reaches it through the buffer.
struct AL_TBufPoolImpl {
    std::mutex mutex;
    std::condition_variable changed;
    // Loans come from the front and returns go to the back, so buffers rotate.
    std::deque<AL_TBuffer*> home;
    // Counts buffers away from home, including ones being made in InitCustom, whose first Unref
    // lowers it.
    uint32_t lent = 0;
    uint32_t users = 0;   // threads inside a call on the pool
    uint32_t waiters = 0; // of which waiting for a buffer
    bool shut = false;
    bool released = false; // Deinit is done with it
    std::string name;
};

namespace {

// Guards every pool's impl pointer, so that a call that found the impl is counted as its
// user before Deinit can clear the pointer; Deinit then waits for the users to leave.
std::mutex g_PoolPointers;

// Lock order is g_PoolPointers, then the impl's mutex; Deinit never holds them the other way
// round.
AL_TBufPoolImpl* Enter(AL_TBufPool* pool)
{
    std::lock_guard<std::mutex> pointers(g_PoolPointers);
    AL_TBufPoolImpl* impl = pool ? pool->impl : nullptr;
    if (impl) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        ++impl->users;
    }
    return impl;
}

// Called with the impl's lock held.
void Leave(AL_TBufPoolImpl* impl)
{
    --impl->users;
    // Wakes Deinit, which waits on this condition for users to reach 0.
    impl->changed.notify_all();
}

void ReturnToPool(AL_TBuffer* buffer)
{
    auto* impl = static_cast<AL_TBufPoolImpl*>(AL_Buffer_GetUserData(buffer));
    std::unique_lock<std::mutex> lock(impl->mutex);
    --impl->lent;
    if (!impl->shut) {
        impl->home.push_back(buffer);
        impl->changed.notify_one();
        return;
    }
    // Deinit and this function both check under the impl's lock, so only one sees released with
    // lent at 0.
    const bool last = impl->released && impl->lent == 0;
    // The lock must be dropped before delete, since deleting impl destroys the mutex it holds.
    lock.unlock();
    AL_Buffer_Destroy(buffer);
    if (last) {
        delete impl;
    }
}

struct PlainBuffer_t {
    size_t size;
    AL_TMetaData* meta;
};

AL_TBuffer* MakePlainBuffer(void* context, AL_TAllocator* allocator, PFN_RefCount_CallBack release)
{
    const auto* plain = static_cast<const PlainBuffer_t*>(context);
    AL_TBuffer* buffer = AL_Buffer_Create_And_Allocate(allocator, plain->size, release);
    if (!buffer || !plain->meta) {
        return buffer;
    }
    // Each buffer gets its own clone and destroys it with itself.
    AL_TMetaData* copy = AL_MetaData_Clone(plain->meta);
    if (!copy || !AL_Buffer_AddMetaData(buffer, copy)) {
        (void)AL_MetaData_Destroy(copy);
        AL_Buffer_Destroy(buffer);
        return nullptr;
    }
    return buffer;
}

void DestroyAll(AL_TBufPoolImpl* impl)
{
    for (AL_TBuffer* buffer : impl->home) {
        AL_Buffer_Destroy(buffer);
    }
    delete impl;
}

} // namespace

extern "C" {

bool AL_BufPool_InitCustom(AL_TBufPool* pool, AL_TAllocator* allocator, uint32_t count, const char* name,
                           AL_PoolMakeBuffer makeBuffer, void* context)
{
    if (!pool) {
        return false;
    }
    pool->impl = nullptr;
    // impl is cleared first so a failed Init leaves a pool that Deinit accepts.
    if (!allocator || !makeBuffer || count == 0 || count > AL_BUFPOOL_MAX_BUFFERS) {
        return false;
    }
    auto* impl = new (std::nothrow) AL_TBufPoolImpl;
    if (!impl) {
        return false;
    }
    impl->name = name ? name : "";
    for (uint32_t i = 0; i < count; ++i) {
        AL_TBuffer* buffer = makeBuffer(context, allocator, &ReturnToPool);
        if (!buffer) {
            // Buffers made so far were already sent home by their Unref, so DestroyAll frees them.
            DestroyAll(impl);
            return false;
        }
        // A new buffer holds one reference; dropping it sends the buffer home the usual way.
        ++impl->lent;
        // ReturnToPool finds the impl through the user data and lowers lent, so both must be set
        // before the Unref.
        AL_Buffer_SetUserData(buffer, impl);
        AL_Buffer_Unref(buffer);
    }
    std::lock_guard<std::mutex> pointers(g_PoolPointers);
    pool->impl = impl;
    return true;
}

bool AL_BufPool_Init(AL_TBufPool* pool, AL_TAllocator* allocator, uint32_t count, size_t size, const char* name,
                     AL_TMetaData* meta)
{
    // plain may live on this stack because makeBuffer runs only inside InitCustom; meta is
    // destroyed on every path since buffers carry clones.
    PlainBuffer_t plain{size, meta};
    const bool ok = size > 0 && AL_BufPool_InitCustom(pool, allocator, count, name, &MakePlainBuffer, &plain);
    // Also covers a size of 0, where InitCustom never ran to clear impl.
    if (!ok && pool) {
        pool->impl = nullptr;
    }
    (void)AL_MetaData_Destroy(meta);
    return ok;
}

AL_TBuffer* AL_BufPool_GetBuffer(AL_TBufPool* pool, AL_EBufMode mode)
{
    AL_TBufPoolImpl* impl = Enter(pool);
    if (!impl) {
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(impl->mutex);
    if (mode == AL_BUF_MODE_BLOCK) {
        ++impl->waiters;
        // The predicate covers spurious wakeups; waiters lets GetWaiterCount report threads
        // blocked here.
        impl->changed.wait(lock, [impl] { return impl->shut || !impl->home.empty(); });
        --impl->waiters;
    }
    AL_TBuffer* buffer = nullptr;
    // Non-blocking mode with an empty home gives null, and so does any call after shut.
    if (!impl->shut && !impl->home.empty()) {
        buffer = impl->home.front();
        impl->home.pop_front();
        ++impl->lent;
        // A buffer at home has count 0 after the Unref that sent it there; this Ref makes it 1.
        AL_Buffer_Ref(buffer);
    }
    Leave(impl);
    return buffer;
}

void AL_BufPool_Deinit(AL_TBufPool* pool)
{
    AL_TBufPoolImpl* impl = nullptr;
    {
        // With the pointer cleared under the global lock, every later Enter returns null.
        std::lock_guard<std::mutex> pointers(g_PoolPointers);
        impl = pool ? pool->impl : nullptr;
        if (pool) {
            pool->impl = nullptr;
        }
    }
    if (!impl) {
        return;
    }
    std::unique_lock<std::mutex> lock(impl->mutex);
    impl->shut = true;
    impl->changed.notify_all();
    // The notify_all wakes blocked GetBuffer calls so they leave and users can reach 0.
    impl->changed.wait(lock, [impl] { return impl->users == 0; });
    // Home buffers are swapped out so they are destroyed after the lock is dropped.
    std::deque<AL_TBuffer*> home;
    home.swap(impl->home);
    impl->released = true;
    const bool last = impl->lent == 0;
    lock.unlock();
    for (AL_TBuffer* buffer : home) {
        AL_Buffer_Destroy(buffer);
    }
    // Otherwise, the ReturnToPool that brings lent to 0 deletes the impl.
    if (last) {
        delete impl;
    }
}

uint32_t AL_BufPool_GetFreeCount(AL_TBufPool* pool)
{
    AL_TBufPoolImpl* impl = Enter(pool);
    if (!impl) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    const uint32_t count = static_cast<uint32_t>(impl->home.size());
    Leave(impl);
    return count;
}

uint32_t AL_BufPool_GetWaiterCount(AL_TBufPool* pool)
{
    AL_TBufPoolImpl* impl = Enter(pool);
    if (!impl) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    const uint32_t count = impl->waiters;
    Leave(impl);
    return count;
}

} // extern "C"
