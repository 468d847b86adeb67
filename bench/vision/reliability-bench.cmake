# Peak memory of a long document against a one-page one, for inspection and
# for redaction with every page rasterised:
#   cmake --build <build> --target reliability-memory-bench
add_custom_target(reliability-memory-bench
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/reliability-memory.py $<TARGET_FILE:nubra-vision>
  DEPENDS nubra-vision
  USES_TERMINAL
  COMMENT "vision memory benchmark: 1 page against 50 pages")
