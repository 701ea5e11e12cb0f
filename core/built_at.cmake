# Writes the program's build time as a C++ source; run by the build (see CMakeLists.txt).
string(TIMESTAMP now "%Y-%m-%d %H:%M:%S UTC" UTC)
file(WRITE ${OUT} "// Generated when the program was built.\nextern \"C\" const char tovi_built_at[] = \"${now}\";\n")
