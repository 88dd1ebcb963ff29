# The TE/PE32 image loader (pei/ImageLoader.*): freestanding code, here built for the host side
# (the image tools and their tests); the PEI core compiles the same source into its own targets.
add_library(pei_image_loader STATIC ${PROJECT_SOURCE_DIR}/pei/ImageLoader.cpp)
target_include_directories(pei_image_loader PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(pei_image_loader PRIVATE -ffreestanding -fno-exceptions -fno-rtti)
