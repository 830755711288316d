#!/usr/bin/python3
"""Builds the development background-removal model: a small ONNX graph that cuts a subject
out of a plain background, with the files the client's model loader reads.

    make_model.py OUT_DIR [--sizes CONFIG,PREPROCESSOR,MODEL]

writes OUT_DIR/config.json, OUT_DIR/preprocessor_config.json and
OUT_DIR/onnx/model_fp16.onnx. With --sizes, each file is padded to exactly that many
bytes (JSON with trailing white space, the graph with a metadata entry), so a client
built for the production model's byte counts can download and load this one instead.

The graph takes "input" (1 x 3 x H x W, the picture as the preprocessor leaves it: the
colour values scaled to 0 ... 1 and shifted by -0.5) and gives "output" (1 x 1 x H x W, a
0 ... 1 matte). It learns nothing: it takes the colours of the picture's four border
strips as the background, measures every pixel's distance to the nearest of them, smooths
that over a 5 x 5 window and turns it into a soft matte with a steep logistic step. Its
two constants are stored as half-precision weights, as in the production model.
"""

import argparse
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

BORDER = 16  # rows or columns of each border strip taken as background
THRESHOLD = 0.11  # colour distance (in 0 ... 1 units) at which a pixel is half subject
STEEPNESS = 60.0  # how sharply the matte goes from background to subject around it
SMOOTHING = 5  # side of the averaging window over the distances

CONFIG = {"model_type": "isnet"}

PREPROCESSOR = {
    "do_normalize": True,
    "do_pad": False,
    "do_rescale": True,
    "do_resize": True,
    "feature_extractor_type": "ImageFeatureExtractor",
    "image_mean": [0.5, 0.5, 0.5],
    "image_std": [1, 1, 1],
    "resample": 2,
    "rescale_factor": 0.00392156862745098,
    "size": {"height": 1024, "width": 1024},
}


def const_i64(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


def build_graph():
    nodes = []
    inits = [
        const_i64("strip_start", [0]),
        const_i64("strip_end", [BORDER]),
        const_i64("strip_last_start", [-BORDER]),
        const_i64("strip_last_end", [np.iinfo(np.int64).max]),
        const_i64("axis_h", [2]),
        const_i64("axis_w", [3]),
        numpy_helper.from_array(np.array(THRESHOLD, dtype=np.float16), "threshold_fp16"),
        numpy_helper.from_array(np.array(STEEPNESS, dtype=np.float16), "steepness_fp16"),
    ]
    nodes += [
        helper.make_node("Cast", ["threshold_fp16"], ["threshold"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["steepness_fp16"], ["steepness"], to=TensorProto.FLOAT),
    ]
    # The four border strips and the mean colour of each: 4 x (1 x 3 x 1 x 1).
    strips = [
        ("top", "strip_start", "strip_end", "axis_h"),
        ("bottom", "strip_last_start", "strip_last_end", "axis_h"),
        ("left", "strip_start", "strip_end", "axis_w"),
        ("right", "strip_last_start", "strip_last_end", "axis_w"),
    ]
    colours = []
    for name, start, end, axis in strips:
        nodes.append(helper.make_node("Slice", ["input", start, end, axis], [f"{name}_strip"]))
        nodes.append(
            helper.make_node("ReduceMean", [f"{name}_strip"], [f"{name}_colour"], axes=[2, 3], keepdims=1)
        )
        colours.append(f"{name}_colour")
    # Stacked along the batch axis (4 x 3 x 1 x 1), so one broadcast subtraction measures
    # every pixel against every background colour: 4 x 3 x H x W.
    nodes += [
        helper.make_node("Concat", colours, ["background"], axis=0),
        helper.make_node("Sub", ["input", "background"], ["difference"]),
        helper.make_node("Mul", ["difference", "difference"], ["squared"]),
        helper.make_node("ReduceSum", ["squared", "channel_axis"], ["distance_sq_each"], keepdims=1),
        helper.make_node("ReduceMin", ["distance_sq_each"], ["distance_sq"], axes=[0], keepdims=1),
        helper.make_node("Sqrt", ["distance_sq"], ["distance"]),
        helper.make_node(
            "AveragePool",
            ["distance"],
            ["smoothed"],
            kernel_shape=[SMOOTHING, SMOOTHING],
            pads=[SMOOTHING // 2] * 4,
            count_include_pad=0,
        ),
        helper.make_node("Sub", ["smoothed", "threshold"], ["centred"]),
        helper.make_node("Mul", ["centred", "steepness"], ["logit"]),
        helper.make_node("Sigmoid", ["logit"], ["output"]),
    ]
    inits.append(const_i64("channel_axis", [1]))
    graph = helper.make_graph(
        nodes,
        "plain-background-cutout",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "height", "width"])],
        inits,
    )
    model = helper.make_model(
        graph,
        producer_name="tessivo-dev-model",
        opset_imports=[helper.make_opsetid("", 17)],
    )
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def json_bytes(value):
    return (json.dumps(value, separators=(",", ":")) + "\n").encode()


def pad_json(data, size, name):
    if len(data) > size:
        sys.exit(f"{name} takes {len(data)} bytes, more than the {size} asked for")
    return data + b" " * (size - len(data))


def pad_model(model, size):
    """The graph with a metadata entry that brings the file to exactly `size` bytes."""
    plain = len(model.SerializeToString())
    if plain > size:
        sys.exit(f"the model takes {plain} bytes, more than the {size} asked for")
    if plain == size:
        return model.SerializeToString()
    # The entry's own length fields grow with its length, so walk towards the size.
    fill = max(0, size - plain)
    for _ in range(16):
        padded = onnx.ModelProto()
        padded.CopyFrom(model)
        entry = padded.metadata_props.add()
        entry.key = "padding"
        entry.value = " " * fill
        data = padded.SerializeToString()
        if len(data) == size:
            return data
        fill += size - len(data)
        if fill < 0:
            break
    sys.exit(f"the model cannot be padded to exactly {size} bytes")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("--sizes", help="CONFIG,PREPROCESSOR,MODEL byte counts to pad to")
    args = parser.parse_args()

    config = json_bytes(CONFIG)
    preprocessor = json_bytes(PREPROCESSOR)
    model = build_graph()
    if args.sizes:
        sizes = [int(s) for s in args.sizes.split(",")]
        if len(sizes) != 3:
            sys.exit("--sizes takes three byte counts")
        config = pad_json(config, sizes[0], "config.json")
        preprocessor = pad_json(preprocessor, sizes[1], "preprocessor_config.json")
        graph = pad_model(model, sizes[2])
    else:
        graph = model.SerializeToString()
    write(os.path.join(args.out_dir, "config.json"), config)
    write(os.path.join(args.out_dir, "preprocessor_config.json"), preprocessor)
    write(os.path.join(args.out_dir, "onnx", "model_fp16.onnx"), graph)


if __name__ == "__main__":
    main()
