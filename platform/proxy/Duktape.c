/* Debian's duktape, compiled into the proxy stand-in with an execution budget:
 * the interpreter asks ProxyScriptBudgetExceeded (with the heap's user data)
 * every few thousand instructions and ends a script that has run too long. */
#define DUK_COMPILING_DUKTAPE
#include <duk_config.h>

extern int ProxyScriptBudgetExceeded(void* udata);

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) ProxyScriptBudgetExceeded(udata)

#include "/usr/share/duktape/duktape.c"
