global.px = x;
global.py = y;
image_speed = 0;
shield = 60; // a moment's grace at the start
