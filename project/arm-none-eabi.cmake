# Cross toolchain for the TM4C123GH6PM (Cortex-M4F) with Debian's arm-none-eabi GCC.
# Bare metal: no OS, no host libraries; try-compiles build static libraries so they need no
# start-up code or link description.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")

set(QUORVEL_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${QUORVEL_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUORVEL_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${QUORVEL_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QUORVEL_CPU_FLAGS} -nostartfiles")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
