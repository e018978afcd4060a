#pragma once
// Stand-in for the codec library's memory allocators.
//
// The DMA allocator carves buffers out of one contiguous window of physical memory,
// 0x840000000 to 0x877FFFFFF, reached through the device root's "/dev/mem": a buffer's
// physical address is where its bytes are, so a second mapping of "/dev/mem" (or a simulated
// logic block) at that address sees what the processor wrote. The window is shared by every
// DMA allocator of the process (the encoder's and the decoder's), buffers start on a page,
// and a request the window cannot meet fails. Each buffer has a file descriptor of its own,
// open for as long as the buffer lives, standing for the buffer's DMA handle.
//
// The default allocator takes buffers from the heap; they have neither a physical address
// (0) nor a file descriptor (-1).
//
// Every call is thread-safe. Failures return null, 0 or -1 and leave nothing allocated.
#include "vendor/al/al_types.h"

#include <stdbool.h>

typedef struct AL_TAllocator AL_TAllocator;

#define AL_DMA_WINDOW_BASE 0x840000000ULL
#define AL_DMA_WINDOW_SIZE 0x38000000ULL

#ifdef __cplusplus
extern "C" {
#endif

// A DMA allocator for the codec device at deviceFile ("/dev/allegroIP",
// "/dev/allegroDecodeIP", resolved under the device root); null when the node is missing.
AL_TAllocator* AL_DmaAlloc_Create(const char* deviceFile);
// The process's heap allocator; never destroyed.
AL_TAllocator* AL_GetDefaultAllocator(void);
// Destroys a DMA allocator; the buffers it handed out must be freed first. The default
// allocator is left alone.
bool AL_Allocator_Destroy(AL_TAllocator* allocator);

// A block of at least size bytes, or null.
AL_HANDLE AL_Allocator_Alloc(AL_TAllocator* allocator, size_t size);
bool AL_Allocator_Free(AL_TAllocator* allocator, AL_HANDLE handle);
uint8_t* AL_Allocator_GetVirtualAddr(AL_TAllocator* allocator, AL_HANDLE handle);
// 0 for a block without one (heap) or a null handle.
AL_PADDR AL_Allocator_GetPhysicalAddr(AL_TAllocator* allocator, AL_HANDLE handle);
// -1 for a block without one (heap) or a null handle.
int AL_LinuxDmaAllocator_GetFd(AL_TAllocator* allocator, AL_HANDLE handle);

#ifdef __cplusplus
}
#endif
