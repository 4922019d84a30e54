spin += 2;
if (keyboard_check_pressed(vk_enter) || keyboard_check_pressed(vk_space)) {
    room_goto(rm_play);
}
