#include "tavik-mlt/support/media_fixtures.hpp"

#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt::test {

std::filesystem::path plain_clip() {
    return make_media("plain.mp4",
                      "-f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                      "-t 2 -c:v libx264 -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 "
                      "-colorspace bt709 -color_range tv -c:a aac -ac 2");
}

std::filesystem::path rotated_clip() {
    return make_media("rotated.mp4",
                      "-i " + tavik::test::shell_quote(plain_clip().string()) + " -c copy -metadata:s:v:0 rotate=90");
}

std::filesystem::path anamorphic_clip() {
    return make_media("anamorphic.mp4",
                      "-f lavfi -i testsrc=size=160x90:rate=25 -t 1 -vf setsar=4/3 -c:v libx264 -pix_fmt yuv420p");
}

std::filesystem::path alpha_clip() {
    return make_media("alpha.mov", "-f lavfi -i color=c=red@0.5:s=64x36:r=25 -t 1 -c:v qtrle -pix_fmt argb");
}

std::filesystem::path gop12_clip() {
    return make_media("gop12.mp4",
                      "-f lavfi -i testsrc=size=160x90:rate=25 -t 3 -c:v libx264 -pix_fmt yuv420p -g 12 "
                      "-keyint_min 12 -sc_threshold 0 -bf 0");
}

std::filesystem::path vfr_clip() {
    return make_media("vfr.mkv",
                      "-f lavfi -i testsrc=size=160x90:rate=25 -t 2 "
                      "-vf \"setpts='if(lt(N,25),N/25/TB,(1+(N-25)/10)/TB)'\" -fps_mode vfr -c:v libx264 "
                      "-pix_fmt yuv420p -bf 0");
}

std::filesystem::path tone() {
    return make_media("tone.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:a aac -ac 1");
}

}  // namespace tavik::mlt::test
