# Redaction of a Letter page with 50 edits and 5 blurs against `mutool draw`
# and `img2pdf`: cmake --build <build> --target redact-bench
add_custom_target(redact-bench
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/redact-bench.py $<TARGET_FILE:nubra-vision>
  DEPENDS nubra-vision
  USES_TERMINAL
  COMMENT "redaction benchmark")
