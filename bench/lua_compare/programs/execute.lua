local function add2(a, b) return a + b end
local scripts = {add2}
local function script_execute(index, ...) return scripts[index](...) end
local s = 0
local i = 0
while i < 28000000 do
    s = script_execute(1, s, i)
    i = i + 1
end
