#!/usr/bin/python3
"""The desktop's browser for the first-run journey, installed as `xdg-open`.

Loads the sign-in page it is given over HTTP (the backend stand-in's consent
page), submits "Continue" as $QUILLVOX_JOURNEY_EMAIL, and hands the
quillvox:// redirect to the program the way the desktop's URL handler does: by
starting `$QUILLVOX_JOURNEY_PROGRAM <url>`. Every step is appended to
$QUILLVOX_JOURNEY_BROWSER_LOG (no tokens or codes are written).
"""
import html
import os
import re
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request


def log(line):
    with open(os.environ["QUILLVOX_JOURNEY_BROWSER_LOG"], "a", encoding="utf-8") as out:
        out.write(line + "\n")


class KeepRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None  # the 302 to quillvox:// is the answer we want, not a page to follow


def main():
    url = sys.argv[1]
    if not url.startswith("http://127.0.0.1"):
        log("refused a page that is not on this machine")
        return 1
    log("opening the sign-in page")
    with urllib.request.urlopen(url, timeout=20) as answer:
        page = answer.read().decode("utf-8")
    action = re.search(r'<form method="post" action="([^"]+)"', page)
    if not action:
        log("no consent form on the page")
        return 1
    fields = [(name, html.unescape(value))
              for name, value in re.findall(r'<input type="hidden" name="([^"]+)" value="([^"]*)">', page)]
    fields += [("email", os.environ["QUILLVOX_JOURNEY_EMAIL"]), ("action", "continue")]
    request = urllib.request.Request(urllib.parse.urljoin(url, html.unescape(action.group(1))),
                                     data=urllib.parse.urlencode(fields).encode("ascii"), method="POST")
    opener = urllib.request.build_opener(KeepRedirects)
    try:
        opener.open(request, timeout=20)
        log("the consent page did not redirect")
        return 1
    except urllib.error.HTTPError as redirect:
        if redirect.code // 100 != 3:
            log(f"the consent page answered {redirect.code}")
            return 1
        callback = redirect.headers["Location"]
    log("pressed Continue; handing the callback to Quillvox")
    handed = subprocess.run([os.environ["QUILLVOX_JOURNEY_PROGRAM"], callback], capture_output=True, text=True)
    log(f"quillvox <callback> ended with status {handed.returncode}: {handed.stdout.strip()}")
    return handed.returncode


if __name__ == "__main__":
    sys.exit(main())
