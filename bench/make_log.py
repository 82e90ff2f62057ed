#!/usr/bin/env python3
"""Writes a web server access log (combined format) of a given size, the same
bytes on every run: a fixed seed, visitors who come back within minutes and
ask for the same pages and assets, crawlers that walk the site in order."""
import random
import sys

SEED = 20261221


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 37_000_000
    out = sys.argv[2] if len(sys.argv) > 2 else "LOG.TXT"
    rng = random.Random(SEED)

    sections = ["news", "sport", "weather", "shop", "help", "blog", "docs", "forum", "jobs", "travel"]
    words = ["index", "latest", "archive", "search", "item", "cart", "checkout", "login", "profile",
             "settings", "article", "review", "gallery", "video", "contact", "about", "faq", "terms"]
    pages = []
    for s in sections:
        for _ in range(60):
            depth = rng.randint(1, 3)
            parts = [rng.choice(words) for _ in range(depth)]
            page = "/" + s + "/" + "/".join(parts)
            if rng.random() < 0.5:
                page += "/%d" % rng.randint(1, 99999)
            page += rng.choice(["", ".html", ".php", "?page=%d" % rng.randint(1, 40),
                                "?id=%d&ref=home" % rng.randint(1, 5000)])
            pages.append(page)
    assets = ["/static/css/site.%s.css" % h for h in ("a41f9c", "77b0e2")] + \
             ["/static/js/%s.%s.js" % (n, h) for n, h in (("app", "3e9d01"), ("vendor", "c02b7a"),
                                                         ("analytics", "9f11e4"))] + \
             ["/static/img/%s.png" % n for n in ("logo", "sprite", "banner", "icon-192", "avatar")] + \
             ["/favicon.ico"]
    agents = [
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
        "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
        "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
        "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.43 Mobile Safari/537.36",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
        "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
        "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
        "curl/8.5.0",
        "python-requests/2.31.0",
    ]
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

    def new_visitor():
        ip = "%d.%d.%d.%d" % (rng.choice([10, 66, 81, 92, 104, 151, 172, 185, 203, 212]),
                              rng.randint(0, 255), rng.randint(0, 255), rng.randint(1, 254))
        return {"ip": ip, "agent": rng.choice(agents), "page": rng.choice(pages),
                "user": "-" if rng.random() < 0.9 else "user%d" % rng.randint(1, 900)}

    visitors = [new_visitor() for _ in range(400)]
    seconds = 0
    written = 0
    with open(out, "w", newline="\n") as f:
        while written < size:
            seconds += rng.choice([0, 0, 0, 1, 1, 2])
            day, rest = divmod(seconds, 86400)
            stamp = "%02d/%s/2026:%02d:%02d:%02d +0000" % (1 + day % 28, months[(day // 28) % 12],
                                                            rest // 3600, rest // 60 % 60, rest % 60)
            v = rng.choice(visitors[:40]) if rng.random() < 0.7 else rng.choice(visitors)
            if rng.random() < 0.02:
                visitors[rng.randrange(len(visitors))] = new_visitor()
            r = rng.random()
            if r < 0.45:
                path = rng.choice(assets)
                referer = "https://www.example.com" + v["page"]
            else:
                if r < 0.8:
                    v["page"] = rng.choice(pages)
                referer = "-" if rng.random() < 0.3 else "https://www.example.com" + rng.choice(pages)
                path = v["page"]
            status = rng.choices([200, 304, 404, 301, 500], [80, 12, 5, 2, 1])[0]
            length = 0 if status == 304 else rng.randint(200, 90000)
            line = '%s - %s [%s] "%s %s HTTP/1.1" %d %d "%s" "%s"\n' % (
                v["ip"], v["user"], stamp, "POST" if rng.random() < 0.05 else "GET", path, status,
                length, referer, v["agent"])
            f.write(line)
            written += len(line)
    with open(out, "r+b") as f:
        f.truncate(size)


if __name__ == "__main__":
    main()
