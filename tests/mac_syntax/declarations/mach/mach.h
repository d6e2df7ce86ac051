// The Mach calls the tests' thread count and the benchmarks' memory probe
// use, declared from Apple's Mach interface documentation: the task's thread
// ports, returned in memory the caller gives back, and the task's basic
// counts (its resident size and the most it has been), filled in by task_info.
#pragma once

#include <stdint.h>

typedef int kern_return_t;
typedef unsigned int mach_port_t;
typedef mach_port_t task_t;
typedef mach_port_t thread_act_t;
typedef thread_act_t* thread_act_array_t;
typedef unsigned int mach_msg_type_number_t;
typedef uintptr_t vm_address_t;
typedef uintptr_t vm_size_t;

typedef int integer_t;
typedef unsigned int natural_t;
typedef natural_t task_flavor_t;
typedef integer_t* task_info_t;
typedef uint64_t mach_vm_size_t;

#define KERN_SUCCESS 0

// Seconds and microseconds of processor time.
struct time_value {
    integer_t seconds;
    integer_t microseconds;
};
typedef struct time_value time_value_t;

// The task's sizes in bytes, then the run time of its ended threads, its
// scheduling policy and how often it is suspended; laid out at 4-byte alignment.
#pragma pack(push, 4)
struct mach_task_basic_info {
    mach_vm_size_t virtual_size;
    mach_vm_size_t resident_size;
    mach_vm_size_t resident_size_max;
    time_value_t user_time;
    time_value_t system_time;
    integer_t policy;
    integer_t suspend_count;
};
#pragma pack(pop)
typedef struct mach_task_basic_info mach_task_basic_info_data_t;

#define MACH_TASK_BASIC_INFO 20
// task_info's count is in natural_t units.
#define MACH_TASK_BASIC_INFO_COUNT (sizeof(mach_task_basic_info_data_t) / sizeof(natural_t))

extern "C" {
mach_port_t mach_task_self(void);
kern_return_t task_threads(task_t target_task, thread_act_array_t* act_list, mach_msg_type_number_t* act_listCnt);
kern_return_t mach_port_deallocate(task_t task, mach_port_t name);
kern_return_t vm_deallocate(task_t target_task, vm_address_t address, vm_size_t size);
kern_return_t task_info(task_t target_task, task_flavor_t flavor, task_info_t task_info_out,
                        mach_msg_type_number_t* task_info_outCnt);
}
