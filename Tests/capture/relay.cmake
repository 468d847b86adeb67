# The relay of one captured flow, over an in-memory flow and a loopback gate.
if(TARGET NubraCaptureParts)
  add_executable(capture_relay_tests CapturedConnectionTest.cpp CaptureProviderTest.cpp)
  target_link_libraries(capture_relay_tests PRIVATE NubraCaptureParts GTest::gtest_main nubra_build_flags)
  gtest_discover_tests(capture_relay_tests PROPERTIES LABELS unit)
endif()
