#!/bin/sh
# public_headers_only.sh COMPILER "INCLUDE-FLAGS": with the include roots of kalvorn-cli's host
# commands, the host API compiles and no header of the library's internals can be found.
compiler="$1"
flags="$2"
compiles() {
    # shellcheck disable=SC2086
    printf '#include %s\nint main() { return 0; }\n' "$1" | "$compiler" -std=c++20 -fsyntax-only $flags -x c++ - 2>/dev/null
}
compiles '<kalvorn/Kalvorn.h>' || { echo "the host API does not compile with: $flags"; exit 1; }
for header in '"api/Call.h"' '"base/Log.h"' '"bindings/objc/internal/CallListener.h"' \
              '"provider/http/HTTPIdentity.h"' '"src/api/Call.h"' '"kalvorn/src/api/Call.h"'; do
    if compiles "$header"; then
        echo "an internal header is within reach of the host commands: $header"
        exit 1
    fi
done
echo "only the host API"
