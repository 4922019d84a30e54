local instances = {}
for i = 1, 1000 do instances[i] = {x = 0, y = 0} end
local step = 0
while step < 90000 do
    for _, inst in ipairs(instances) do
        inst.x = inst.x + 1
        inst.y = inst.y + 2
    end
    step = step + 1
end
