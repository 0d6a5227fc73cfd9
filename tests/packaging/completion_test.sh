#!/usr/bin/env bash
# The bash completion of scanpipe: for each command line typed so far, what the shell offers.
# Each case is the line up to the cursor and the offered words joined by "|" (what readline puts in
# place of the text after the line's last word-break character).
set -u
completion=$(realpath "${1:?usage: completion_test.sh COMPLETION-FILE}") || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir out && touch scan.txt
# A layout list as XKB's rules hold it: only the layout section's names are layouts.
printf '! model\n  pc105  Generic 105-key PC\n\n! layout\n  us  English (US)\n  de  German\n\n! variant\n  nodeadkeys  de: German\n' >rules.lst
export SCANPIPE_XKB_RULES=$work/rules.lst

# shellcheck source=/dev/null
source "$completion" || exit 1
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'

failures=0
check() {
  local line=$1 expected=$2 offered
  COMP_LINE=$line
  COMP_POINT=${#line}
  _scanpipe
  offered=$(IFS='|'; echo "${COMPREPLY[*]}")
  if [ "$offered" != "$expected" ]; then
    echo "FAIL: \"$line\" offered \"$offered\", expected \"$expected\""
    failures=$((failures + 1))
  fi
}

check 'scanpipe '                      'COM1|COM2|COM3|COM4'
check 'scanpipe c'                     'COM1|COM2|COM3|COM4'
check 'scanpipe --c'                   '--count|--cafile|--charset|--changed'
check 'scanpipe --l'                   '--list|--lf|--layout'
check 'scanpipe -n 3 C'                'COM1|COM2|COM3|COM4'
check 'scanpipe -t '                   ''
check 'scanpipe com1,s'                'com1,scr|com1,scan.txt'
check 'scanpipe COM1,nu'               'COM1,nul|COM1,null:'
check 'scanpipe COM1,S'                'COM1,SCR'
check 'scanpipe COM2,LPT'              'COM2,LPT1|COM2,LPT2|COM2,LPT3|COM2,LPT1:|COM2,LPT2:|COM2,LPT3:'
check 'scanpipe COM2,o'                'COM2,out/'
check 'scanpipe --port C'              'COM1=|COM2=|COM3=|COM4='
check 'scanpipe --port COM1=/dev/nu'   '/dev/null '
check 'scanpipe --port=COM3=s'         'scan.txt|socket://'
check 'scanpipe -s 48'                 '4800 '
check 'scanpipe --settings=96'         '9600 '
check 'scanpipe -f '                   'none|rtscts|xonxoff'
check 'scanpipe --flow r'              'rtscts '
check 'scanpipe --flow=x'              'xonxoff '
check 'scanpipe -f none C'             'COM1|COM2|COM3|COM4'
check 'scanpipe --q'                   '--quiet'
check 'scanpipe --keys=u'              'uinput '
check 'scanpipe --key-e'               '--key-end'
check 'scanpipe --key-end t'           'tab '
check 'scanpipe --key-charset=u'       'utf-8 '
check 'scanpipe -k --key-control d'    'drop '
check 'scanpipe --layout '             'us|de'
check 'scanpipe --layout=d'            'de '
check 'scanpipe ./o'                   './out/'
check 'scanpipe out/'                  ''
check 'scanpipe ./out/ sc'             'SCR|scan.txt'
check 'scanpipe ./out/ n'              'NUL '
check 'scanpipe ./out/ scan.txt '      ''
check 'scanpipe --timestamp=e'         'epoch '
check 'scanpipe -b 96'                 '9600 '
check 'scanpipe --baud=48'             '4800 '
check 'scanpipe -k --layout de C'      'COM1|COM2|COM3|COM4'
check 'scanpipe -k COM1,K'             'COM1,KYB'
check 'scanpipe --fl'                  '--flow|--flush'
check 'scanpipe --gs1-format d'        'digital-link '
check 'scanpipe --gs1-format=b'        'bracketed-raw '
check 'scanpipe --match x C'           'COM1|COM2|COM3|COM4'
check 'scanpipe --publish '            'mqtt://|mqtts://'
check 'scanpipe --charset l'             'latin1 '
check 'scanpipe --publish-format r'      'raw '
check 'scanpipe --spool o'             'out/'
check 'scanpipe --password-file sc'    'scan.txt '
check 'scanpipe --cafile sc'           'scan.txt '
check 'scanpipe --spool out C'         'COM1|COM2|COM3|COM4'
check 'scanpipe COM1 '                 ''
check 'scanpipe -- -'                  ''
check 'scanpipe -- C'                  'COM1|COM2|COM3|COM4'

if [ "$failures" -ne 0 ]; then
  echo "$failures completion cases failed"
  exit 1
fi
echo "every completion case offered what it should"
