# An independent Noise_XX_25519_ChaChaPoly_BLAKE2s peer for the session tests.
# usage: noise_peer.py initiate|respond PORT SECRET_HEX PROLOGUE (or imported for its functions)
# Prints "hash <hex>", "peer <hex>" and "hello <text>" (the payload of the other side's last
# handshake message; its own are empty, as a build before hellos sends), then sends one message
# text and prints the one it reads.
import hashlib, hmac, socket, struct, sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization

def H(b): return hashlib.blake2s(b).digest()
def hk(ck, ikm):
    t = hmac.new(ck, ikm, hashlib.blake2s).digest()
    o1 = hmac.new(t, b"\x01", hashlib.blake2s).digest()
    return o1, hmac.new(t, o1 + b"\x02", hashlib.blake2s).digest()
def pub(sk): return sk.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
def dh(sk, pk): return sk.exchange(X25519PublicKey.from_public_bytes(pk))

class CS:
    def __init__(s, k=None): s.k, s.n = k, 0
    def nonce(s): return b"\0\0\0\0" + struct.pack("<Q", s.n)
    def enc(s, ad, p):
        if s.k is None: return p
        c = ChaCha20Poly1305(s.k).encrypt(s.nonce(), p, ad); s.n += 1; return c
    def dec(s, ad, c):
        if s.k is None: return c
        p = ChaCha20Poly1305(s.k).decrypt(s.nonce(), c, ad); s.n += 1; return p

class SS:
    def __init__(s, prologue):
        s.h = H(b"Noise_XX_25519_ChaChaPoly_BLAKE2s"); s.ck = s.h; s.c = CS(); s.mh(prologue)
    def mh(s, d): s.h = H(s.h + d)
    def mk(s, ikm): s.ck, k = hk(s.ck, ikm); s.c = CS(k)
    def eh(s, p): c = s.c.enc(s.h, p); s.mh(c); return c
    def dh_(s, c): p = s.c.dec(s.h, c); s.mh(c); return p

def rd(sock, n):
    b = b""
    while len(b) < n:
        x = sock.recv(n - len(b))
        if not x: raise SystemExit("eof")
        b += x
    return b
def rframe(sock): return rd(sock, struct.unpack(">I", rd(sock, 4))[0])
def wframe(sock, b): sock.sendall(struct.pack(">I", len(b)) + b)

heard = b""


def initiate(sock, secret, prologue, stop_before_third=False):
    """The initiator's handshake; returns (send, recv, handshake hash, peer key)."""
    s_sk = X25519PrivateKey.from_private_bytes(secret); e_sk = X25519PrivateKey.generate()
    ss = SS(prologue)
    e = pub(e_sk); ss.mh(e); ss.eh(b""); wframe(sock, e)
    m = rframe(sock); re = m[:32]; ss.mh(re); ss.mk(dh(e_sk, re))
    global heard
    rs = ss.dh_(m[32:80]); ss.mk(dh(e_sk, rs)); heard = ss.dh_(m[80:])
    if stop_before_third: return None, None, ss.h, rs
    out = ss.eh(pub(s_sk)); ss.mk(dh(s_sk, re)); out += ss.eh(b""); wframe(sock, out)
    k1, k2 = hk(ss.ck, b""); return CS(k1), CS(k2), ss.h, rs

def respond(sock, secret, prologue):
    s_sk = X25519PrivateKey.from_private_bytes(secret); e_sk = X25519PrivateKey.generate()
    ss = SS(prologue)
    m = rframe(sock); re = m[:32]; ss.mh(re); ss.dh_(m[32:])
    e = pub(e_sk); ss.mh(e); out = e; ss.mk(dh(e_sk, re))
    out += ss.eh(pub(s_sk)); ss.mk(dh(s_sk, re)); out += ss.eh(b""); wframe(sock, out)
    global heard
    m = rframe(sock); rs = ss.dh_(m[:48]); ss.mk(dh(e_sk, rs)); heard = ss.dh_(m[48:])
    k1, k2 = hk(ss.ck, b""); return CS(k2), CS(k1), ss.h, rs

def write_message(sock, send, text):
    wframe(sock, send.enc(b"", struct.pack(">I", len(text))))
    for i in range(0, len(text), 60000): wframe(sock, send.enc(b"", text[i:i + 60000]))

def read_message(sock, recv):
    size = struct.unpack(">I", recv.dec(b"", rframe(sock)))[0]
    got = b""
    while len(got) < size: got += recv.dec(b"", rframe(sock))
    return got

if __name__ == "__main__":
    mode, port, secret, prologue = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4].encode()
    if mode == "initiate":
        sock = socket.create_connection(("127.0.0.1", port))
        send, recv, h, rs = initiate(sock, secret, prologue)
    else:
        srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind(("127.0.0.1", port)); srv.listen(1); print("listening", flush=True)
        sock, _ = srv.accept()
        send, recv, h, rs = respond(sock, secret, prologue)
    print("hash", h.hex()); print("peer", rs.hex()); print("hello", heard.decode(), flush=True)
    write_message(sock, send, ("from python " * 6000).encode())
    print("got", read_message(sock, recv).decode(), flush=True)
