#!/usr/bin/python3
"""Converts the person-segmentation network from its TFLite flatbuffer into an ONNX model that
OpenCV dnn reads (NCHW, input 1x3x256x256 RGB in 0...1, output 1x1x256x256 person probability).

The flatbuffer is read here field by field, the float16 weights widened to float32, and the ONNX
file written with fixed names and no time stamps, so the same input gives the same bytes. Before
the file is written, the graph is run twice in numpy on a fixed pattern: once as the TFLite
operators define it (NHWC) and once as the ONNX operators define the converted graph (NCHW); the
two must agree.

  tflite-to-onnx.py IN.tflite OUT.onnx     convert, check, write OUT.onnx
  tflite-to-onnx.py --reference IN.tflite PICTURE.png
                                           print the reference output at the probe points for an
                                           8-bit RGB PNG read at 256 x 256 (every (H/256)-th row
                                           and (W/256)-th column); the vision tests compare the
                                           converted network with these values
"""
import struct
import sys
import zlib

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# --- the flatbuffer -------------------------------------------------------------------------


class Table:
    """One flatbuffer table: fields by index through its vtable."""

    def __init__(self, buf, pos):
        self.buf, self.pos = buf, pos
        self.vtable = pos - struct.unpack_from('<i', buf, pos)[0]
        self.vtable_len = struct.unpack_from('<H', buf, self.vtable)[0]

    def _offset(self, field):
        o = 4 + 2 * field
        if o + 2 > self.vtable_len:
            return 0
        return struct.unpack_from('<H', self.buf, self.vtable + o)[0]

    def has(self, field):
        return self._offset(field) != 0

    def scalar(self, field, fmt, default=0):
        o = self._offset(field)
        return default if o == 0 else struct.unpack_from('<' + fmt, self.buf, self.pos + o)[0]

    def _target(self, field):
        o = self._offset(field)
        if o == 0:
            return None
        p = self.pos + o
        return p + struct.unpack_from('<I', self.buf, p)[0]

    def table(self, field):
        p = self._target(field)
        return None if p is None else Table(self.buf, p)

    def _vector(self, field):
        p = self._target(field)
        if p is None:
            return None, 0
        return p + 4, struct.unpack_from('<I', self.buf, p)[0]

    def tables(self, field):
        p, n = self._vector(field)
        if p is None:
            return []
        return [Table(self.buf, p + 4 * k + struct.unpack_from('<I', self.buf, p + 4 * k)[0]) for k in range(n)]

    def ints(self, field):
        p, n = self._vector(field)
        return [] if p is None else list(struct.unpack_from('<%di' % n, self.buf, p))

    def raw(self, field):
        p, n = self._vector(field)
        return b'' if p is None else self.buf[p:p + n]

    def string(self, field):
        return self.raw(field).decode('utf-8')


# TFLite enumerations used here.
TYPES = {0: np.float32, 1: np.float16, 2: np.int32}
OPS = {0: 'ADD', 1: 'AVERAGE_POOL_2D', 3: 'CONV_2D', 4: 'DEPTHWISE_CONV_2D', 6: 'DEQUANTIZE',
       14: 'LOGISTIC', 18: 'MUL', 19: 'RELU', 21: 'RELU6', 23: 'RESIZE_BILINEAR', 117: 'HARD_SWISH'}
ACTIVATIONS = {0: None, 1: 'RELU', 3: 'RELU6'}
SAME, VALID = 0, 1


class Op:
    def __init__(self, kind, inputs, outputs, options, custom):
        self.kind, self.inputs, self.outputs, self.options, self.custom = kind, inputs, outputs, options, custom


def fail(message):
    sys.stderr.write('tflite-to-onnx: %s\n' % message)
    sys.exit(1)


def read_tflite(path):
    buf = open(path, 'rb').read()
    if len(buf) < 8 or buf[4:8] != b'TFL3':
        fail('%s is not a TFLite flatbuffer' % path)
    model = Table(buf, struct.unpack_from('<I', buf, 0)[0])
    codes = []
    for c in model.tables(1):
        code = max(c.scalar(0, 'b'), c.scalar(3, 'i'))
        codes.append(c.string(1) if c.has(1) else OPS.get(code, 'builtin %d' % code))
    buffers = model.tables(4)
    graphs = model.tables(2)
    if len(graphs) != 1:
        fail('expected one subgraph, found %d' % len(graphs))
    g = graphs[0]
    tensors = []
    for t in g.tables(0):
        b = buffers[t.scalar(2, 'I')]
        data = b.raw(0)
        if not data and b.scalar(1, 'Q'):
            data = buf[b.scalar(1, 'Q'):b.scalar(1, 'Q') + b.scalar(2, 'Q')]
        kind = t.scalar(1, 'b')
        value = None
        if data:
            if kind not in TYPES:
                fail('tensor %s has unsupported type %d' % (t.string(3), kind))
            value = np.frombuffer(data, dtype=TYPES[kind]).reshape(t.ints(0))
        tensors.append({'name': t.string(3), 'shape': t.ints(0), 'value': value})
    ops = []
    for o in g.tables(3):
        kind = codes[o.scalar(0, 'I')]
        opt = o.table(4)
        options = {}
        if kind in ('CONV_2D', 'DEPTHWISE_CONV_2D'):
            dw = kind == 'DEPTHWISE_CONV_2D'
            options = {'padding': opt.scalar(0, 'b'), 'stride_w': opt.scalar(1, 'i'), 'stride_h': opt.scalar(2, 'i'),
                       'multiplier': opt.scalar(3, 'i', 1) if dw else 1,
                       'activation': opt.scalar(4 if dw else 3, 'b'),
                       'dilation_w': opt.scalar(5 if dw else 4, 'i', 1), 'dilation_h': opt.scalar(6 if dw else 5, 'i', 1)}
        elif kind == 'AVERAGE_POOL_2D':
            options = {'padding': opt.scalar(0, 'b'), 'stride_w': opt.scalar(1, 'i'), 'stride_h': opt.scalar(2, 'i'),
                       'filter_w': opt.scalar(3, 'i'), 'filter_h': opt.scalar(4, 'i'), 'activation': opt.scalar(5, 'b')}
        elif kind in ('ADD', 'MUL'):
            options = {'activation': opt.scalar(0, 'b') if opt else 0}
        elif kind == 'RESIZE_BILINEAR':
            options = {'align_corners': bool(opt.scalar(2, 'B')) if opt else False,
                       'half_pixel': bool(opt.scalar(3, 'B')) if opt else False}
        custom = o.raw(5)
        ops.append(Op(kind, o.ints(1), o.ints(2), options, custom))
    return tensors, g.ints(1), g.ints(2), ops


# --- the TFLite graph in numpy (NHWC), as the TFLite operators define it ---------------------


def same_pads(size, stride, k, dilation=1):
    out = (size + stride - 1) // stride
    total = max((out - 1) * stride + (k - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


def activate(x, a):
    if a not in ACTIVATIONS:
        fail('unsupported fused activation %d' % a)
    a = ACTIVATIONS[a]
    if a == 'RELU':
        return np.maximum(x, 0)
    if a == 'RELU6':
        return np.clip(x, 0, 6)
    return x


def conv_nhwc(x, w, b, stride, pads, groups):
    # x (H, W, C), w (O, kh, kw, C / groups); pads ((top, bottom), (left, right)).
    x = np.pad(x, (pads[0], pads[1], (0, 0)))
    o, kh, kw, cg = w.shape
    H = (x.shape[0] - kh) // stride[0] + 1
    W = (x.shape[1] - kw) // stride[1] + 1
    out = np.zeros((H, W, o), np.float64)
    og = o // groups
    for dy in range(kh):
        for dx in range(kw):
            patch = x[dy:dy + stride[0] * (H - 1) + 1:stride[0], dx:dx + stride[1] * (W - 1) + 1:stride[1], :]
            if groups == o and cg == 1:  # one filter a channel
                out += patch * w[:, dy, dx, 0]
                continue
            for g in range(groups):
                out[:, :, g * og:(g + 1) * og] += patch[:, :, g * cg:(g + 1) * cg] @ w[g * og:(g + 1) * og, dy, dx, :].T
    return out + b


def resize_bilinear_nhwc(x, size, half_pixel, align_corners):
    H, W = x.shape[:2]
    oh, ow = size

    def axis(n, on):
        j = np.arange(on, dtype=np.float64)
        if align_corners and on > 1:
            src = j * (n - 1) / (on - 1)
        elif half_pixel:
            src = (j + 0.5) * n / on - 0.5
        else:
            src = j * n / on
        lo = np.floor(src)
        f = src - lo
        i0 = np.clip(lo, 0, n - 1).astype(int)
        i1 = np.clip(lo + 1, 0, n - 1).astype(int)
        return i0, i1, f

    y0, y1, fy = axis(H, oh)
    x0, x1, fx = axis(W, ow)
    top = x[y0][:, x0] * (1 - fx)[None, :, None] + x[y0][:, x1] * fx[None, :, None]
    bottom = x[y1][:, x0] * (1 - fx)[None, :, None] + x[y1][:, x1] * fx[None, :, None]
    return top * (1 - fy)[:, None, None] + bottom * fy[:, None, None]


def run_tflite(graph, image):
    tensors, inputs, outputs, ops = graph
    values = {i: t['value'].astype(np.float64) for i, t in enumerate(tensors) if t['value'] is not None}
    values[inputs[0]] = image.astype(np.float64)  # (H, W, C)
    for op in ops:
        ins = [values.get(i) for i in op.inputs]
        k = op.kind
        if k == 'DEQUANTIZE':
            r = ins[0]
        elif k in ('CONV_2D', 'DEPTHWISE_CONV_2D'):
            x, w, b = ins[0], ins[1], ins[2]
            kh, kw = w.shape[1], w.shape[2]
            if k == 'DEPTHWISE_CONV_2D':
                # (1, kh, kw, C·m) → one filter of one channel per output channel.
                w = np.transpose(w, (3, 1, 2, 0))
                groups = x.shape[2]
            else:
                groups = 1
            o = op.options
            if o['dilation_w'] != 1 or o['dilation_h'] != 1:
                fail('dilated convolutions are not supported')
            if o['padding'] == SAME:
                pads = (same_pads(x.shape[0], o['stride_h'], kh), same_pads(x.shape[1], o['stride_w'], kw))
            else:
                pads = ((0, 0), (0, 0))
            r = activate(conv_nhwc(x, w, b, (o['stride_h'], o['stride_w']), pads, groups), o['activation'])
        elif k == 'AVERAGE_POOL_2D':
            o = op.options
            x = ins[0]
            if o['padding'] != VALID or o['filter_h'] != x.shape[0] or o['filter_w'] != x.shape[1]:
                fail('only whole-picture average pooling is supported')
            r = activate(x.mean(axis=(0, 1), keepdims=True), o['activation'])
        elif k == 'HARD_SWISH':
            r = ins[0] * np.clip(ins[0] + 3, 0, 6) / 6
        elif k == 'RELU':
            r = np.maximum(ins[0], 0)
        elif k == 'RELU6':
            r = np.clip(ins[0], 0, 6)
        elif k == 'LOGISTIC':
            r = 1 / (1 + np.exp(-np.clip(ins[0], -60, 60)))
        elif k == 'ADD':
            r = activate(ins[0] + ins[1], op.options['activation'])
        elif k == 'MUL':
            r = activate(ins[0] * ins[1], op.options['activation'])
        elif k == 'RESIZE_BILINEAR':
            r = resize_bilinear_nhwc(ins[0], [int(v) for v in ins[1]], op.options['half_pixel'], op.options['align_corners'])
        elif k == 'Convolution2DTransposeBias':
            x, w, b = ins
            padding, sw, sh = transpose_options(op)
            o, kh, kw, _ = w.shape
            H, W = x.shape[0], x.shape[1]
            full = np.zeros(((H - 1) * sh + kh, (W - 1) * sw + kw, o), np.float64)
            for dy in range(kh):
                for dx in range(kw):
                    full[dy:dy + sh * (H - 1) + 1:sh, dx:dx + sw * (W - 1) + 1:sw, :] += x @ w[:, dy, dx, :].T
            oh, ow, pt, pl = transpose_geometry(H, W, sh, sw, kh, kw, padding)
            r = full[pt:pt + oh, pl:pl + ow, :] + b
        else:
            fail('unsupported operator %s' % k)
        values[op.outputs[0]] = np.asarray(r)  # activations drop the batch of one: (H, W, C)
    return values[outputs[0]]


def transpose_options(op):
    if len(op.custom) != 12:
        fail('unexpected options of %s' % op.kind)
    padding, sw, sh = struct.unpack('<3i', op.custom)
    # The custom operator's padding: 1 same, 2 valid.
    if padding not in (1, 2):
        fail('unexpected padding %d of %s' % (padding, op.kind))
    return padding, sw, sh


def transpose_geometry(H, W, sh, sw, kh, kw, padding):
    if padding == 1:
        oh, ow = H * sh, W * sw
    else:
        oh, ow = (H - 1) * sh + kh, (W - 1) * sw + kw
    th = max((H - 1) * sh + kh - oh, 0)
    tw = max((W - 1) * sw + kw - ow, 0)
    return oh, ow, th // 2, tw // 2


# --- conversion -----------------------------------------------------------------------------


class Builder:
    def __init__(self, graph):
        self.tensors, self.inputs, self.outputs, self.ops = graph
        self.nodes, self.initializers = [], []
        self.consts = {}  # tensor index → numpy constant
        self.names = {}   # tensor index → ONNX value name
        self.used = set()

    def name(self, i):
        if i not in self.names:
            base = self.tensors[i]['name'] or 't%d' % i
            n, k = base, 1
            while n in self.used:
                k += 1
                n = '%s_%d' % (base, k)
            self.used.add(n)
            self.names[i] = n
        return self.names[i]

    def const(self, name, value, dtype=np.float32):
        n = name
        k = 1
        while n in self.used:
            k += 1
            n = '%s_%d' % (name, k)
        self.used.add(n)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(value, dtype=dtype), n))
        return n

    def node(self, kind, inputs, outputs, **attrs):
        self.nodes.append(helper.make_node(kind, inputs, outputs, name=outputs[0], **attrs))

    def activation(self, a, x, out):
        if a not in ACTIVATIONS:
            fail('unsupported fused activation %d' % a)
        a = ACTIVATIONS[a]
        if a is None:
            return x
        if a == 'RELU':
            self.node('Relu', [x], [out])
        else:
            self.node('Clip', [x, self.const(out + '/min', 0.0), self.const(out + '/max', 6.0)], [out])
        return out

    def value(self, i):
        v = self.tensors[i]['value']
        if v is None:
            v = self.consts.get(i)
        return v

    def shape(self, i):
        return self.tensors[i]['shape']  # NHWC

    def build(self):
        for op in self.ops:
            self.convert(op)
        inp, out = self.inputs[0], self.outputs[0]
        n, h, w, c = self.shape(inp)
        on, oh, ow, oc = self.shape(out)
        graph = helper.make_graph(
            self.nodes, 'segmentation',
            [helper.make_tensor_value_info(self.name(inp), TensorProto.FLOAT, [n, c, h, w])],
            [helper.make_tensor_value_info(self.name(out), TensorProto.FLOAT, [on, oc, oh, ow])],
            self.initializers)
        model = helper.make_model(graph, producer_name='tavelin tflite-to-onnx', producer_version='1',
                                  opset_imports=[helper.make_opsetid('', 11)])
        model.ir_version = 6
        onnx.checker.check_model(model)
        return model

    def convert(self, op):
        k = op.kind
        out = op.outputs[0]
        if k == 'DEQUANTIZE':
            v = self.value(op.inputs[0])
            if v is None:
                fail('DEQUANTIZE of a tensor that is not constant')
            self.consts[out] = v.astype(np.float32)
            return
        x = self.name(op.inputs[0])
        y = self.name(out)
        if k in ('CONV_2D', 'DEPTHWISE_CONV_2D'):
            w, b = self.value(op.inputs[1]), self.value(op.inputs[2])
            o = op.options
            if w is None or b is None:
                fail('convolution weights must be constant')
            if o['dilation_w'] != 1 or o['dilation_h'] != 1:
                fail('dilated convolutions are not supported')
            _, H, W, C = self.shape(op.inputs[0])
            kh, kw = w.shape[1], w.shape[2]
            if k == 'DEPTHWISE_CONV_2D':
                weights = np.transpose(w, (3, 0, 1, 2))  # (C·m, 1, kh, kw)
                group = C
            else:
                weights = np.transpose(w, (0, 3, 1, 2))  # (O, C, kh, kw)
                group = 1
            if o['padding'] == SAME:
                (t, bt), (l, r) = same_pads(H, o['stride_h'], kh), same_pads(W, o['stride_w'], kw)
            else:
                t = bt = l = r = 0
            conv_out = y if ACTIVATIONS.get(o['activation']) is None else y + '/linear'
            self.node('Conv', [x, self.const(y + '/weights', weights), self.const(y + '/bias', b)], [conv_out],
                      kernel_shape=[kh, kw], strides=[o['stride_h'], o['stride_w']], pads=[t, l, bt, r], group=group)
            self.activation(o['activation'], conv_out, y)
        elif k == 'AVERAGE_POOL_2D':
            o = op.options
            _, H, W, _ = self.shape(op.inputs[0])
            if o['padding'] != VALID or o['filter_h'] != H or o['filter_w'] != W:
                fail('only whole-picture average pooling is supported')
            pool_out = y if ACTIVATIONS.get(o['activation']) is None else y + '/linear'
            self.node('GlobalAveragePool', [x], [pool_out])
            self.activation(o['activation'], pool_out, y)
        elif k == 'HARD_SWISH':
            # x · relu6(x + 3) / 6 = x · hardsigmoid(x) with α = 1/6, β = 1/2.
            self.node('HardSigmoid', [x], [y + '/gate'], alpha=1.0 / 6, beta=0.5)
            self.node('Mul', [x, y + '/gate'], [y])
        elif k == 'RELU':
            self.node('Relu', [x], [y])
        elif k == 'RELU6':
            self.activation(3, x, y)
        elif k == 'LOGISTIC':
            self.node('Sigmoid', [x], [y])
        elif k in ('ADD', 'MUL'):
            other = self.value(op.inputs[1])
            if other is not None or self.value(op.inputs[0]) is not None:
                fail('%s with a constant operand is not supported' % k)
            a = op.options['activation']
            z = y if ACTIVATIONS.get(a) is None else y + '/linear'
            self.node('Add' if k == 'ADD' else 'Mul', [x, self.name(op.inputs[1])], [z])
            self.activation(a, z, y)
        elif k == 'RESIZE_BILINEAR':
            size = self.value(op.inputs[1])
            if size is None:
                fail('RESIZE_BILINEAR needs a constant size')
            n, H, W, C = self.shape(op.inputs[0])
            mode = 'align_corners' if op.options['align_corners'] else (
                'half_pixel' if op.options['half_pixel'] else 'asymmetric')
            self.node('Resize', [x, self.const(y + '/roi', np.zeros(0)), self.const(y + '/scales', np.zeros(0)),
                                 self.const(y + '/sizes', [n, C, int(size[0]), int(size[1])], np.int64)], [y],
                      mode='linear', coordinate_transformation_mode=mode)
        elif k == 'Convolution2DTransposeBias':
            w, b = self.value(op.inputs[1]), self.value(op.inputs[2])
            if w is None or b is None:
                fail('transposed convolution weights must be constant')
            padding, sw, sh = transpose_options(op)
            _, H, W, _ = self.shape(op.inputs[0])
            o, kh, kw, _ = w.shape
            oh, ow, pt, pl = transpose_geometry(H, W, sh, sw, kh, kw, padding)
            pb = (H - 1) * sh + kh - oh - pt
            pr = (W - 1) * sw + kw - ow - pl
            self.node('ConvTranspose', [x, self.const(y + '/weights', np.transpose(w, (3, 0, 1, 2))),
                                        self.const(y + '/bias', b)], [y],
                      kernel_shape=[kh, kw], strides=[sh, sw], pads=[pt, pl, max(pb, 0), max(pr, 0)])
        else:
            fail('unsupported operator %s' % k)


# --- the converted graph in numpy (NCHW), as the ONNX operators define it --------------------


def conv_nchw(x, w, b, strides, pads, group):
    # x (C, H, W), w (O, C / group, kh, kw), pads [top, left, bottom, right].
    return np.transpose(conv_nhwc(np.transpose(x, (1, 2, 0)), np.transpose(w, (0, 2, 3, 1)), b, strides,
                                  ((pads[0], pads[2]), (pads[1], pads[3])), group), (2, 0, 1))


def run_onnx(model, image):
    values = {t.name: numpy_helper.to_array(t).astype(np.float64) for t in model.graph.initializer}
    values[model.graph.input[0].name] = np.transpose(image, (2, 0, 1)).astype(np.float64)
    for n in model.graph.node:
        a = {x.name: helper.get_attribute_value(x) for x in n.attribute}
        ins = [values[i] for i in n.input]
        t = n.op_type
        if t == 'Conv':
            r = conv_nchw(ins[0], ins[1], ins[2], a['strides'], a['pads'], a.get('group', 1))
        elif t == 'ConvTranspose':
            x, w, b = ins
            sh, sw = a['strides']
            kh, kw = a['kernel_shape']
            C, H, W = x.shape
            full = np.zeros((w.shape[1], (H - 1) * sh + kh, (W - 1) * sw + kw))
            for dy in range(kh):
                for dx in range(kw):
                    full[:, dy:dy + sh * (H - 1) + 1:sh, dx:dx + sw * (W - 1) + 1:sw] += \
                        np.tensordot(w[:, :, dy, dx], x, axes=([0], [0]))
            p = a['pads']
            r = full[:, p[0]:full.shape[1] - p[2], p[1]:full.shape[2] - p[3]] + b[:, None, None]
        elif t == 'Relu':
            r = np.maximum(ins[0], 0)
        elif t == 'Clip':
            r = np.clip(ins[0], ins[1], ins[2])
        elif t == 'HardSigmoid':
            r = np.clip(a['alpha'] * ins[0] + a['beta'], 0, 1)
        elif t == 'Sigmoid':
            r = 1 / (1 + np.exp(-np.clip(ins[0], -60, 60)))
        elif t == 'Mul':
            r = ins[0] * ins[1]
        elif t == 'Add':
            r = ins[0] + ins[1]
        elif t == 'GlobalAveragePool':
            r = ins[0].mean(axis=(1, 2), keepdims=True)
        elif t == 'Resize':
            size = [int(v) for v in ins[3]][2:]
            mode = a['coordinate_transformation_mode'].decode()
            r = np.transpose(resize_bilinear_nhwc(np.transpose(ins[0], (1, 2, 0)), size, mode == 'half_pixel',
                                                  mode == 'align_corners'), (2, 0, 1))
        else:
            fail('no reference for %s' % t)
        values[n.output[0]] = r
    return values[model.graph.output[0].name]


# --- the check ------------------------------------------------------------------------------


def pattern(size=256):
    """A fixed picture with large shapes and fine detail: a bright disc over a dark ramp, with a
    checker of 8-pixel cells on the red channel."""
    y, x = np.mgrid[0:size, 0:size].astype(np.float64)
    r = np.hypot(x + 0.5 - size * 0.5, y + 0.5 - size * 0.45) / size
    disc = (r < 0.28).astype(np.float64)
    ramp = (x + y) / (2.0 * size)
    checker = ((x // 8 + y // 8) % 2) * 0.25
    red = np.clip(0.15 + 0.5 * ramp + 0.6 * disc + checker * (1 - disc), 0, 1)
    green = np.clip(0.1 + 0.3 * ramp + 0.5 * disc, 0, 1)
    blue = np.clip(0.3 - 0.2 * ramp + 0.3 * disc, 0, 1)
    return np.stack([red, green, blue], axis=2).astype(np.float32)


def read_png_rgb(path):
    """An 8-bit RGB, non-interlaced PNG as an (H, W, 3) uint8 array."""
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        fail('%s is not a PNG file' % path)
    pos, idat, header = 8, b'', None
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    if header is None or header[2] != 8 or header[3] != 2 or header[6] != 0:
        fail('%s is not an 8-bit RGB PNG without interlacing' % path)
    w, h = header[0], header[1]
    raw = zlib.decompress(idat)
    stride = 3 * w
    out = np.zeros((h, stride), np.uint8)
    prev = np.zeros(stride, np.int32)
    for i in range(h):
        f = raw[i * (stride + 1)]
        line = np.frombuffer(raw, np.uint8, stride, i * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, np.int32)
        for k in range(stride):
            a = cur[k - 3] if k >= 3 else 0
            b = prev[k]
            c = prev[k - 3] if k >= 3 else 0
            if f == 0:
                v = line[k]
            elif f == 1:
                v = line[k] + a
            elif f == 2:
                v = line[k] + b
            elif f == 3:
                v = line[k] + (a + b) // 2
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                v = line[k] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))
            else:
                fail('bad PNG filter %d' % f)
            cur[k] = v & 0xFF
        out[i] = cur
        prev = cur
    return out.reshape(h, w, 3)


# Probe points (row, column) of the 256 x 256 output that the vision tests compare.
PROBES = [(20, 112), (66, 112), (110, 40), (120, 150), (180, 60), (30, 230), (100, 10), (60, 180),
          (7, 114), (76, 83), (108, 48), (148, 183), (173, 14), (187, 149), (223, 248), (255, 255)]


def main(argv):
    if len(argv) == 4 and argv[1] == '--reference':
        graph = read_tflite(argv[2])
        rgb = read_png_rgb(argv[3])
        h, w = rgb.shape[:2]
        rows = (np.arange(256) * h) // 256
        cols = (np.arange(256) * w) // 256
        image = (rgb[rows][:, cols].astype(np.float32) / np.float32(255)).astype(np.float32)
        out = run_tflite(graph, image)
        for (i, j) in PROBES:
            print('{%d, %d, %.5f},' % (i, j, out[i, j, 0]))
        return 0
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    graph = read_tflite(argv[1])
    tensors, inputs, outputs, _ = graph
    if len(inputs) != 1 or len(outputs) != 1 or len(tensors[inputs[0]]['shape']) != 4:
        fail('expected one NHWC input and one output')
    model = Builder(graph).build()
    image = pattern(tensors[inputs[0]]['shape'][1])
    ref = run_tflite(graph, image)
    got = run_onnx(model, image)
    diff = float(np.max(np.abs(np.transpose(ref, (2, 0, 1)) - got)))
    if not diff < 1e-5:
        fail('the converted graph differs from the original by %g' % diff)
    with open(argv[2], 'wb') as f:
        f.write(model.SerializeToString())
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
