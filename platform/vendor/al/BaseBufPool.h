#pragma once
// Owns one library buffer pool (vendor/al/al_bufpool.h) and shuts it when destroyed. The pool
// calls are thread-safe; Init and Deinit belong to the owner's thread.
#include "vendor/al/al_bufpool.h"

class BaseBufPool {
public:
    BaseBufPool() = default;
    virtual ~BaseBufPool() { Deinit(); }
    BaseBufPool(const BaseBufPool&) = delete;
    BaseBufPool& operator=(const BaseBufPool&) = delete;

    // A buffer with one reference, or null (see AL_BufPool_GetBuffer).
    AL_TBuffer* GetBuffer(AL_EBufMode mode = AL_BUF_MODE_BLOCK) { return AL_BufPool_GetBuffer(&m_Pool, mode); }
    // Shuts the pool: waiters get null, buffers at home are freed, lent ones when they return.
    void Deinit() { AL_BufPool_Deinit(&m_Pool); }
    bool IsInitialised() const { return m_Pool.impl != nullptr; }
    AL_TBufPool* Get() { return &m_Pool; }

protected:
    AL_TBufPool m_Pool{nullptr};
};
