#!/usr/bin/python3
"""One image pair with a known motion field, for measuring the estimator.

Usage: make_pair.py OUTDIR TEXTURE FIELD N NOISE SEED [JPEG]
  TEXTURE  part    periodic Gaussian particles (0.03 a pixel, standard deviation 0.7-1.1 px)
           piv     particle images as a camera takes them: Gaussian particles (0.03 a pixel,
                   standard deviation 0.6-1.0 px) drawn at their own positions in each frame
                   (the second frame's at p + (U, V)(p)), a window of a larger field of view
                   (not periodic), 5 % of the particles in one frame only, their brightness
                   changing by 10 %
           piv:L,B,G  the same with a real camera's floor: a share L of the particles in one
                   frame only (entering or leaving the light sheet: half of them in each
                   frame), each particle's brightness changing by B (standard deviation,
                   relative), and the whole second frame G times as bright (a laser pulse of
                   another energy); `piv` is piv:0.05,0.1,1
           smooth  smooth periodic random texture (amplitude 1/f, rolled off at 0.2 cycle/px)
           photo   a window of the photograph "camera" of scikit-image (not periodic)
  FIELD    tg  Taylor-Green array of 32-pixel cells (2 px at most)
           lo  Lamb-Oseen vortex of core N/8 (2.5 px at most)
           k3  divergence-free random field of spectrum k^-3 (2.5 px at most)
           tr  translation ((1.6, -1.1) at 128, (2.3, 0.9) at 256, (-1.7, 1.4) at 512)
           vm  Lamb-Oseen vortex (1.5 px at most) carried by a mean flow (1.2, -0.8)
           vx:U,V,A  Lamb-Oseen vortex of core N/8 and A px at most (centred, not randomised)
                     carried by a mean flow (U, V)
           tr:U,V    translation by (U, V) pixels
           sh:U,V,A  mean flow (U, V) with a horizontal shear layer: U + A·tanh((y - N/2)/(N/16))
           roll:U,V  (piv only) the second frame is the first rolled periodically by the
                     integers (U, V): a pure periodic translation
  NOISE    clean (standard deviation 0.5/255), noisy (0.03), or a standard deviation, on each image
  JPEG     a JPEG quality (1-95): each image is then stored as a camera that compresses would
           leave it, 8-bit and through JPEG at that quality, and written decoded
Writes OUTDIR/I0.pgm and I1.pgm (16-bit, both mapped together onto [0, 1] before the noise;
8-bit after JPEG) and OUTDIR/truth.motion. The first image is the second sampled at (x + U, y + V) by a cubic
B-spline (periodic for the periodic textures, mirrored for the photograph)."""
import sys, os
import numpy as np
from scipy import ndimage

out, tex, fld, N, noise, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
jpeg = int(sys.argv[7]) if len(sys.argv) > 7 else 0
tex, _, floor = tex.partition(':')
lost, bright, gain = [float(a) for a in floor.split(',')] if floor else (0.05, 0.1, 1.0)
rng = np.random.default_rng(seed)
os.makedirs(out, exist_ok=True)
y, x = np.mgrid[0:N, 0:N].astype(float)

def freqs(n):
    f = np.fft.fftfreq(n)
    return np.meshgrid(f, f)  # fx (columns), fy (rows)

# ---- field ----
name, _, args = fld.partition(':')
args = [float(a) for a in args.split(',')] if args else []
if name == 'tr' and args:
    U = np.full((N, N), args[0]); V = np.full((N, N), args[1])
elif name == 'sh':
    U = args[0] + args[2] * np.tanh((y - N / 2.0) / (N / 16.0)); V = np.full((N, N), args[1])
elif name == 'roll':
    U = np.full((N, N), round(args[0])); V = np.full((N, N), round(args[1]))
elif fld == 'tg':
    k = 2 * np.pi / 64.0
    U = 2.0 * np.sin(k * x) * np.cos(k * y)
    V = -2.0 * np.cos(k * x) * np.sin(k * y)
elif fld in ('lo', 'vm') or name == 'vx':
    rc = N / 8.0
    cx = cy = N / 2.0 + (rng.uniform(-0.5, 0.5) if name != 'vx' else 0.0)
    dx, dy = x - cx, y - cy
    r2 = dx * dx + dy * dy + 1e-12
    vt = (1 - np.exp(-r2 / rc ** 2)) / np.sqrt(r2)
    U, V = -dy * vt / np.sqrt(r2), dx * vt / np.sqrt(r2)
    m = np.sqrt(U ** 2 + V ** 2).max()
    amp = args[2] if name == 'vx' else 2.5 if fld == 'lo' else 1.5
    U, V = U * amp / m, V * amp / m
    if fld == 'vm':
        U += 1.2; V -= 0.8
    if name == 'vx':
        U += args[0]; V += args[1]
elif fld == 'k3':
    fx, fy = freqs(N)
    kk = np.sqrt(fx ** 2 + fy ** 2) * N
    kk[0, 0] = 1
    psih = (rng.normal(size=(N, N)) + 1j * rng.normal(size=(N, N))) * kk ** -3.0
    psih[0, 0] = 0
    # u = dpsi/dy, v = -dpsi/dx
    U = np.real(np.fft.ifft2(2j * np.pi * fy * psih))
    V = np.real(np.fft.ifft2(-2j * np.pi * fx * psih))
    U -= U.mean(); V -= V.mean()
    m = np.sqrt(U ** 2 + V ** 2).max()
    U, V = U * 2.5 / m, V * 2.5 / m
elif fld == 'tr':
    t = {128: (1.6, -1.1), 256: (2.3, 0.9), 512: (-1.7, 1.4)}.get(N, (1.6, -1.1))
    U = np.full((N, N), t[0]); V = np.full((N, N), t[1])
elif fld == 'zero':
    U = np.zeros((N, N)); V = np.zeros((N, N))
else:
    raise SystemExit('field?')

def fieldAt(px, py):
    """The field at positions (px, py) of the frame (any reals): analytic fields are extended
    beyond the frame as they are; the others are read periodically by cubic splines."""
    if name in ('tr', 'roll'):
        return np.full(px.shape, U[0, 0]), np.full(px.shape, V[0, 0])
    if name == 'vx':
        # The vortex as it is beyond the frame too, centred at N/2 (analytic).
        rc, c = N / 8.0, N / 2.0
        dx, dy = px - c, py - c
        r2 = dx * dx + dy * dy + 1e-12
        vt = (1 - np.exp(-r2 / rc ** 2)) / np.sqrt(r2)
        dx0, dy0 = x - c, y - c
        r20 = dx0 * dx0 + dy0 * dy0 + 1e-12
        m = np.sqrt(((1 - np.exp(-r20 / rc ** 2)) / np.sqrt(r20)) ** 2).max()
        s = args[2] / m
        return args[0] - dy * vt / np.sqrt(r2) * s, args[1] + dx * vt / np.sqrt(r2) * s
    if name == 'sh':
        return args[0] + args[2] * np.tanh((py - N / 2.0) / (N / 16.0)), np.full(px.shape, args[1])
    return tuple(ndimage.map_coordinates(C, [py, px], order=3, mode='grid-wrap') for C in (U, V))

def gaussians(shape, px, py, sg, a):
    im = np.zeros(shape)
    H, W = shape
    for i in range(len(px)):
        r = int(np.ceil(4 * sg[i]))
        xs = np.arange(int(np.floor(px[i])) - r, int(np.floor(px[i])) + r + 2)
        ys = np.arange(int(np.floor(py[i])) - r, int(np.floor(py[i])) + r + 2)
        keep_x, keep_y = (xs >= 0) & (xs < W), (ys >= 0) & (ys < H)
        gx = np.exp(-(xs[keep_x] - px[i]) ** 2 / (2 * sg[i] ** 2))
        gy = np.exp(-(ys[keep_y] - py[i]) ** 2 / (2 * sg[i] ** 2))
        im[np.ix_(ys[keep_y], xs[keep_x])] += a[i] * np.outer(gy, gx)
    return im

# ---- texture (I1), sampled at x + U ----
periodic = tex != 'photo'
if tex == 'piv':
    # A field of view larger than the frame by a margin beyond the largest displacement, each
    # particle drawn where it is in each frame; the frame is the window in its middle.
    M = int(np.ceil(np.abs(np.concatenate([U.ravel(), V.ravel()])).max())) + 8
    C = N + 2 * M
    npart = int(0.03 * C * C)
    px, py = rng.uniform(0, C, npart), rng.uniform(0, C, npart)
    sg = rng.uniform(0.6, 1.0, npart)
    a = rng.uniform(0.5, 1.0, npart)
    du, dv = fieldAt(px - M, py - M)
    only = rng.uniform(size=npart)
    in0, in1 = only >= lost / 2, (only < lost / 2) | (only >= lost)
    a1 = gain * a * (1 + bright * rng.normal(size=npart))
    big0 = gaussians((C, C), px[in0], py[in0], sg[in0], a[in0])
    big1 = gaussians((C, C), (px + du)[in1], (py + dv)[in1], sg[in1], a1[in1])
    I0 = big0[M:M + N, M:M + N]
    I1 = big1[M:M + N, M:M + N]
    if name == 'roll':
        I1 = np.roll(I0, (int(V[0, 0]), int(U[0, 0])), axis=(0, 1))
elif name == 'roll':
    raise SystemExit('roll: piv only')
elif tex == 'part':
    npart = int(0.03 * N * N)
    px, py = rng.uniform(0, N, npart), rng.uniform(0, N, npart)
    sg = rng.uniform(0.7, 1.1, npart)
    a = rng.uniform(0.5, 1.0, npart)
    I1 = np.zeros((N, N))
    for i in range(npart):
        r = int(np.ceil(4 * sg[i]))
        xs = np.arange(int(px[i]) - r, int(px[i]) + r + 2)
        ys = np.arange(int(py[i]) - r, int(py[i]) + r + 2)
        gx = np.exp(-(xs - px[i]) ** 2 / (2 * sg[i] ** 2))
        gy = np.exp(-(ys - py[i]) ** 2 / (2 * sg[i] ** 2))
        I1[np.ix_(ys % N, xs % N)] += a[i] * np.outer(gy, gx)
    src = I1; off = 0
elif tex == 'smooth':
    fx, fy = freqs(N)
    f = np.sqrt(fx ** 2 + fy ** 2)
    f[0, 0] = 1
    amp = 1 / f / (1 + (f / 0.2) ** 4)
    amp[0, 0] = 0
    h = amp * np.exp(2j * np.pi * rng.uniform(size=(N, N)))
    I1 = np.real(np.fft.ifft2(h))
    src = I1; off = 0
elif tex == 'photo':
    from skimage import data
    cam = data.camera().astype(float) / 255.0
    M = cam.shape[0]
    off = (M - N) // 2
    src = cam
    I1 = cam[off:off + N, off:off + N]
else:
    raise SystemExit('texture?')

if tex != 'piv':
    coeffs = ndimage.spline_filter(src, order=3, mode='grid-wrap' if periodic else 'mirror')
    I0 = ndimage.map_coordinates(coeffs, [y + off + V, x + off + U], order=3,
                                 mode='grid-wrap' if periodic else 'mirror', prefilter=False)
lo, hi = min(I0.min(), I1.min()), max(I0.max(), I1.max())
I0 = (I0 - lo) / (hi - lo); I1 = (I1 - lo) / (hi - lo)
s = {'clean': 0.5 / 255, 'noisy': 0.03}.get(noise)
if s is None:
    s = float(noise)
I0 = I0 + rng.normal(0, s, I0.shape)
I1 = I1 + rng.normal(0, s, I1.shape)

def save(name, im):
    im = np.clip(im, 0, 1)
    if jpeg:
        import io
        from PIL import Image
        buf = io.BytesIO()
        Image.fromarray(np.round(im * 255).astype(np.uint8)).save(buf, 'JPEG', quality=jpeg)
        q = np.asarray(Image.open(io.BytesIO(buf.getvalue())).convert('L'), dtype=np.uint8)
        header = b'P5\n%d %d\n255\n' % (N, N)
    else:
        q = np.round(im * 65535).astype('>u2')
        header = b'P5\n%d %d\n65535\n' % (N, N)
    with open(os.path.join(out, name), 'wb') as f:
        f.write(header)
        f.write(q.tobytes())

save('I0.pgm', I0)
save('I1.pgm', I1)
with open(os.path.join(out, 'truth.motion'), 'w') as f:
    f.write('%d %d\n#i\tj\tU\tV\n' % (N, N))
    for i in range(N):
        for j in range(N):
            f.write('%d\t%d\t%.6f\t%.6f\n' % (i, j, U[i, j], V[i, j]))
print('%.2f' % np.sqrt((U ** 2 + V ** 2).mean()))
