-- The example program: compiled with the Lua 4.0 compiler into hello.out.
local greeting = "Hello"
local count = 3
print(greeting .. ", world", count + 1)
