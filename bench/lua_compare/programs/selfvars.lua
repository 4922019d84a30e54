local inst = {a = 0, b = 1, c = 2, d = 3, e = 4}
local i = 0
while i < 5000000 do
    inst.a = inst.a + inst.b + inst.c + inst.d + inst.e
    i = i + 1
end
