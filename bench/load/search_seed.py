#!/usr/bin/env python3
"""SQL for the search benchmark: N published articles of about 5 KB (English words from a fixed
vocabulary with a Zipf-like spread, a Chinese sentence in every tenth), written to stdout."""
import random
import sys

count = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
rng = random.Random(7)
syllables = ["ka", "lo", "mi", "ren", "tu", "sa", "vel", "dor", "in", "ex", "pra", "qui", "zo", "ne", "ta"]
vocab = sorted({"".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))) for _ in range(6000)})
weights = [1.0 / (i + 1) for i in range(len(vocab))]
chinese = "我们今天学习全文搜索这个功能很重要服务器数据库性能测试结果"


def text(size):
    words = rng.choices(vocab, weights, k=size // 6)
    out = " ".join(words)
    return out


print("SET NAMES utf8; SET autocommit = 0;")
print("INSERT INTO bb_catalog (ident, name, resume) VALUES ('bench', 'Bench', 'search bench');")
for i in range(1, count + 1):
    body = text(5000)
    if i % 10 == 0:
        body += " " + "".join(rng.sample(chinese, 12))
    title = " ".join(rng.choices(vocab, k=5))
    print("INSERT INTO bb_blog_content (content) VALUES ('%s');" % body)
    print("INSERT INTO bb_blog (ident, title, keywords, catalog_id, blog_content_id, status, created) "
          "VALUES ('s%05d', '%s', '', 1, LAST_INSERT_ID(), 1, NOW() - INTERVAL %d MINUTE);" % (i, title, i))
    if i % 500 == 0:
        print("COMMIT;")
print("COMMIT;")
# The words the benchmark asks for: a common one, one of middling frequency, a rare one.
sys.stderr.write("common=%s middle=%s rare=%s\n" % (vocab[0], vocab[len(vocab) // 20], vocab[len(vocab) // 2]))
