# The sources of the host platform and of peisim's core, from the project's root: the main build
# and the fuzz build (which compiles them again with clang and the sanitizers) both list them here.
# The one PEI core (freestanding), which the host sources use.
set(PEI_CORE_SOURCE_FILES pei/PeiCore.cpp pei/Dispatcher.cpp pei/PcdService.cpp pei/PlatformInfoProducer.cpp)
set(PEI_HOST_SOURCES
  host/Chipset.cpp host/Consumer.cpp host/Foundation.cpp host/Hardware.cpp host/Heap.cpp
  host/Modules.cpp host/PcdDatabase.cpp host/Platform.cpp host/SidebandSteps.cpp host/Text.cpp host/Watchdog.cpp)
set(PEISIM_CORE_SOURCES
  tools/peisim/Simulation.cpp tools/peisim/Describe.cpp tools/peisim/JsonReport.cpp tools/peisim/TextReport.cpp
  tools/peisim/Matrix.cpp tools/peisim/Inputs.cpp tools/peisim/JsonText.cpp tools/peisim/MetalBoot.cpp
  tools/peisim/MetalReport.cpp
  tools/peisim/Home.cpp tools/peisim/Output.cpp
  tools/peisim/Size.cpp tools/peisim/BoardListReport.cpp tools/peisim/Blocks.cpp tools/peisim/LinkRecords.cpp
  tools/peisim/BlockReport.cpp tools/peisim/Check.cpp tools/peisim/Run.cpp
  tools/peisim/QemuTrace.cpp tools/peisim/VolumeReport.cpp tools/peisim/StorePointers.cpp
  tools/peisim/HtmlReport.cpp tools/peisim/FlashLayout.cpp tools/peisim/Agreement.cpp
  tools/peisim/ShellTool.cpp tools/peisim/ShellCompare.cpp uefi/SkuReport.cpp)
