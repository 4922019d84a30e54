local function add2(a, b) return a + b end
local s = 0
local i = 0
while i < 48000000 do
    s = add2(s, i)
    i = i + 1
end
