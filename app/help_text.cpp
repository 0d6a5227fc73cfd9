#include "app/help_text.h"

#include "wedge/usage_screen.h"

namespace scanpipe::app {

std::string HelpText() {
  std::string text =
      "Usage: scanpipe [options] DEVICE [DESTINATION]\n"
      "       scanpipe [options] COMn[,DESTINATION]\n"
      "DEVICE is a path from / or ./ (/dev/ttyUSB0, /dev/serial/by-id/...), any other path to a\n"
      "character device, FIFO or socket (dev/scanner), rfc2217://HOST:PORT or socket://HOST:PORT;\n"
      "COM1 is mapped to it for the run. DESTINATION is a file, named as Linux names it (case\n"
      "kept, any UTF-8 name), or as the whole word CON, LPT1, LPT2, KYB, SCR or NUL; left out,\n"
      "the field goes to the screen. After COMn, the destination is read as DOS reads it.\n"
      "\n"
      "The DOS program's own usage text:\n";
  for (const std::string_view line : kUsageLines) {
    text += line;
    text += '\n';
  }
  text +=
      "\n"
      "Options, before DEVICE or COMn[,destination]:\n"
      "  -h, --help               show this text\n"
      "  -V, --version            show the version\n"
      "  -l, --list               list the serial devices and the COMn mapped to them\n"
      "  -p, --port COMn=DEVICE   map COMn to DEVICE for this run (over SCANPIPE_COMn)\n"
      "  -s, --settings TEXT      port options in place of 9600,n,8,1 (e.g. 4800,e,7,1, or 4800e71\n"
      "                           as ser2net writes it), fields left out taken from 9600,n,8,1;\n"
      "                           rs,cs,ds,cd follows unless TEXT names RS, CS, DS or CD\n"
      "  -b, --baud SPEED         the line's speed, as -s SPEED\n"
      "  -f, --flow FLOW          flow control on the port: none (the default), rtscts or xonxoff\n"
      "  -t, --timeout SECONDS    end with error 24 when a field takes longer\n"
      "  -n, --count N            N fields with the port kept open; 0: until SIGINT/SIGTERM\n"
      "  -a, --append             append to a destination file instead of emptying it\n"
      "  -w, --whole-line         a field is a whole line, ended by CR, LF or CR LF\n"
      "      --lf                 end the lines written with LF instead of CR LF\n"
      "      --timestamp[=FORM]   begin each line with the time its field came, and a tab: local\n"
      "                           (the default), utc, epoch (seconds since 1970) or delta (since\n"
      "                           the line before)\n"
      "      --send TEXT          send TEXT to the device before each field (\\r \\n \\t \\xHH)\n"
      "      --poll SECONDS       with -n, send the --send TEXT every SECONDS instead, answered\n"
      "                           or not; polls unanswered for -t are said, not the end\n"
      "      --stable N           keep an answer only once N answers in a row agree\n"
      "      --changed            keep an answer only when it differs from the last one kept\n"
      "  -r, --reconnect          wait for a device that goes away or is not there yet\n"
      "  -q, --quiet              a capture on a terminal does not say what it waits on and did\n"
      "  -k, --keys[=WAY]         KYB types each field into the focused application: auto (the\n"
      "                           default), wayland, x11 or uinput\n"
      "      --key-end KEY        the key after each field: return (the default), tab or none\n"
      "      --key-charset SET    the field's bytes as auto (the default: utf-8 where they are\n"
      "                           UTF-8, else cp437), cp437, latin1 or utf-8\n"
      "      --key-control WHAT   control bytes (GS): refuse the field (the default), drop them,\n"
      "                           or type a key such as ctrl+bracketright\n"
      "      --key-delay MS       pause after each key (0 to 1000 ms), for slow applications\n"
      "      --layout L[:V]       the keyboard layout uinput's keys arrive in (de, ch:fr); the\n"
      "                           default is the system's (/etc/default/keyboard), else us\n"
      "      --publish URL        publish each field to mqtt[s]://[USER@]HOST[:PORT]/TOPIC (over\n"
      "                           SCANPIPE_PUBLISH); TOPIC may hold {host} and {port} (the\n"
      "                           COMn); after it ?ack=end-to-end retires a field on the\n"
      "                           collector's ids only, ?ack=broker on the broker's; ?ack=auto\n"
      "                           (the default): the collector's once one has announced itself\n"
      "      --spool DIR          the folder fields wait in for the broker (default: the state\n"
      "                           folder's scanpipe/spool)\n"
      "      --password-file FILE the broker password (else SCANPIPE_MQTT_PASSWORD)\n"
      "      --cafile FILE        the CA certificates that vouch for an mqtts:// broker (else the\n"
      "                           system's)\n"
      "      --flush              send what the spool holds to the broker and end\n"
      "      --charset SET        a published field's bytes as auto (UTF-8 where they are, else\n"
      "                           cp437; the default), cp437, latin1 or utf-8\n"
      "      --publish-format F   json (the default) or raw: the field's bytes as the message\n"
      "Field rules, in a capture or the device form, in the order given (a refused field is\n"
      "named on standard error, and the run ends with 4):\n"
      "      --match REGEX        deliver only fields that match REGEX (POSIX extended)\n"
      "      --replace REGEX=TEXT replace each match of REGEX by TEXT (\\1..\\9 its groups)\n"
      "      --prefix TEXT        put TEXT before the field (\\r \\n \\t \\xHH)\n"
      "      --suffix TEXT        put TEXT after the field\n"
      "      --dedupe SECONDS     drop a field equal to one delivered within SECONDS\n"
      "      --gs1                read the field as a GS1 element string; refuse it if it is not\n"
      "      --gs1-format FORMAT  what --gs1 delivers: human (the default), bracketed-raw or\n"
      "                           digital-link\n"
      "      --metrics FILE       keep a capture's counts in FILE for Prometheus (node_exporter's\n"
      "                           textfile collector), replaced at most once a second\n";
  return text;
}

}  // namespace scanpipe::app
