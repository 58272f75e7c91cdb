#!/usr/bin/env bash
# tests/package/demo_smoke.sh WORKDIR
#
# ./run-demo as a user runs it: on tiny images of each kind it accepts, and on
# the files it must refuse with a clear message. The built-in example runs
# once as well. Builds go to WORKDIR, never to the source tree's build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: demo_smoke.sh WORKDIR}
rm -rf "$work"
mkdir -p "$work/images"
export VECSPAN_BUILD_DIR=$work/build

octave_eval() { octave --no-gui --norc --quiet --no-history --eval "$1"; }

# Images with known sizes: 9 rows x 11 columns.
octave_eval "
  rand ('seed', 1);
  rgb = uint8 (floor (rand (9, 11, 3) * 256));
  imwrite (rgb, '$work/images/tiny.png');
  imwrite (rgb(:, :, 1), '$work/images/tiny-grey.png');
  imwrite (rgb, '$work/images/tiny-rgba.png', 'Alpha', uint8 (128 * ones (9, 11)));
  imwrite (uint16 (rgb) * 257, '$work/images/tiny-16bit.png');
  imwrite (uint16 (rgb) * 16, '$work/images/tiny-12bit.png');"
printf 'not a picture\n' > "$work/images/notes.txt"
head -c 100 "$work/images/tiny.png" > "$work/images/truncated.png"

failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

# check NAME STATUS TEXT [run-demo arguments...]
# STATUS is ok or refused; TEXT must appear in the output (stdout and stderr).
check() {
  local name=$1 want=$2 text=$3
  shift 3
  local log=$work/$name.log status=0
  "$top/run-demo" --output "$work/out/$name" "$@" > "$log" 2>&1 || status=$?
  if [ "$want" = ok ] && [ "$status" -ne 0 ]; then
    fail "$name" "exit status $status, expected 0"; sed 's/^/    /' "$log"; return
  fi
  if [ "$want" = refused ] && [ "$status" -eq 0 ]; then
    fail "$name" "accepted, expected a refusal"; sed 's/^/    /' "$log"; return
  fi
  if ! grep -qF -- "$text" "$log"; then
    fail "$name" "output lacks: $text"; sed 's/^/    /' "$log"
  fi
}

img=$work/images
check rgb_three_runs    ok      "     5      2 " "$img/tiny.png"
check grey_one_channel  ok      "9 rows x 11 columns x 1 channel" "$img/tiny-grey.png" 3 1
check rgba_alpha_left   ok      "9 rows x 11 columns x 3 channels" "$img/tiny-rgba.png" 5
check sixteen_bit       ok      "     3      0 " "$img/tiny-16bit.png" 3
check twelve_bit_warned ok      "it looks like 12-bit data in a 16-bit file" "$img/tiny-12bit.png" 3
check window_too_large  ok      "the image is smaller than the window" "$img/tiny.png" 15
check mask_one_no_pair  ok      "-         99" "$img/tiny.png" 1
check missing_file      refused "run-demo: No such file: $img/none.png" "$img/none.png"
check folder            refused "is a folder, not an image file" "$img"
check text_file         refused "not an image file" "$img/notes.txt"
check truncated_png     refused "is not an image file that can be read" "$img/truncated.png"
check even_mask         refused "Input mask must be an odd integer from 1 to 46339." "$img/tiny.png" 4
check mask_not_number   refused "mask must be a number, not 'five'" "$img/tiny.png" five
check nan_s             refused "Input s must not be NaN." "$img/tiny.png" 3 NaN
check too_many_args     refused "usage: ./run-demo" "$img/tiny.png" 3 0 extra
check built_in_example  ok      "start with chelsea-overview.png"

# The pictures: each result has the input's size; the overview puts the input
# and three results in a row, over the key and three directions, 6-pixel gaps.
octave_eval "
  out = '$work/out';
  sizes = {
    'rgb_three_runs/tiny-mask5-s2-magnitude.png', [9 11]
    'rgb_three_runs/tiny-mask5-s2-direction.png', [9 11 3]
    'rgb_three_runs/tiny-overview.png', [2*9+6, 4*11+3*6, 3]
    'grey_one_channel/tiny-grey-mask3-s1-magnitude.png', [9 11]
    'grey_one_channel/tiny-grey-overview.png', [2*9+6, 2*11+6, 3]
    'built_in_example/chelsea-overview.png', [2*300+6, 4*451+3*6, 3]};
  for k = 1:rows (sizes)
    got = size (imread (fullfile (out, sizes{k, 1})));
    if (! isequal (got, sizes{k, 2}))
      printf ('FAIL [picture size]: %s is %s, expected %s\n', sizes{k, 1}, ...
              mat2str (got), mat2str (sizes{k, 2}));
      exit (1);
    end
  end" || failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then
  echo "$failures demo check(s) failed"
  exit 1
fi
echo "all demo checks passed"
