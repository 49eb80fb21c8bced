#pragma once
// Small analytic pages for the tests that render HTML on the real browser:
// what they show at any time is known without rendering them.

namespace tavik::test {

// A 10 × 10 red box that a CSS animation moves from x = 0 to x = 100 in one
// second: at t it covers x = 100 t … 100 t + 10 of the top rows.
inline constexpr const char* kMovingBoxPage = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; }
#box { position: absolute; left: 0; top: 0; width: 10px; height: 10px; background: #f00;
       animation: move 1s linear infinite; }
@keyframes move { from { transform: translateX(0px); } to { transform: translateX(100px); } }
</style></head><body><div id="box"></div></body></html>)";

}  // namespace tavik::test
