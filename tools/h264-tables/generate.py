#!/usr/bin/python3
"""Writes the decoder core's constant tables as C++ from the H.264 standard's
tables stored as JSON (one file per group of tables).

usage: generate.py DATA_DIR OUTPUT_DIR
writes OUTPUT_DIR/tables.h and OUTPUT_DIR/tables.cpp
"""
import json
import os
import sys


def load(data_dir, name):
    with open(os.path.join(data_dir, name)) as f:
        return json.load(f)


def dims(values):
    """Dimensions of a list of lists of numbers: [rows, columns, ...]."""
    if isinstance(values, list):
        return [len(values)] + dims(values[0])
    return []


def flatten(values):
    if isinstance(values, list):
        return [v for row in values for v in flatten(row)]
    return [values]


def declarator(name, values):
    return name + "".join("[%d]" % n for n in dims(values))


def body(values, per_line, indent):
    if isinstance(values[0], list) and not isinstance(values[0][0], list) and len(values[0]) <= 5:
        # Short rows (context pairs, filter rows) several to a line.
        cells = ["{" + ", ".join(str(v) for v in row) + "}" for row in values]
        step = max(1, per_line // len(values[0]))
        return "\n".join(indent + ", ".join(cells[i:i + step]) + "," for i in range(0, len(cells), step))
    if not isinstance(values[0], list):
        lines = []
        for i in range(0, len(values), per_line):
            lines.append(indent + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
        return "\n".join(lines)
    rows = []
    for row in values:
        rows.append(indent + "{\n" + body(row, per_line, indent + "    ") + "\n" + indent + "},")
    return "\n".join(rows)


def array(ctype, name, values, per_line=16):
    return "const %s %s = {\n%s\n};\n" % (ctype, declarator(name, values), body(values, per_line, "    "))


def vlc_lookup(codes, prefix_bits, suffix_bits, rows):
    """Lookup by leading zeros z and the suffix_bits bits after the first one bit
    (prefix_bits 1), or after and including it (prefix_bits 0 means the first one
    is not part of the index). Each entry is the matching (value, length), or None."""
    table = []
    for z in range(rows):
        for suffix in range(1 << suffix_bits):
            pattern = "0" * z + "1" + format(suffix, "0%db" % suffix_bits)
            found = [(value, len(code)) for value, code in codes if pattern.startswith(code)]
            assert len(found) <= 1, (pattern, found)
            table.append(found[0] if found else None)
    return table


def fixed_lookup(codes, bits):
    """Lookup by the next `bits` bits: (value, length) of the matching code, or None."""
    table = []
    for word in range(1 << bits):
        pattern = format(word, "0%db" % bits) if bits else ""
        found = [(value, len(code)) for value, code in codes if pattern.startswith(code)]
        assert len(found) <= 1, (pattern, found)
        table.append(found[0] if found else None)
    return table


def value_length(entry):
    """total_zeros / run_before entry: value in the low 4 bits, length in the high 4 bits; 0 when no code."""
    if entry is None:
        return 0
    value, length = entry
    assert value < 16 and 0 < length < 16
    return (length << 4) | value


def cavlc_tables(data_dir):
    cavlc = load(data_dir, "cavlc.json")
    columns = cavlc["Table_9-5_coeff_token"]["columns"]
    tables = []
    for index, (column, rows) in enumerate((("0<=nC<2", 16), ("2<=nC<4", 14), ("4<=nC<8", 10))):
        codes = [((ones << 5) | total, code) for ones, total, code in columns[column]]
        lookup = vlc_lookup(codes, 1, 3, rows)
        tables.append(("uint8_t", "Total_Coeff_T1_Table_VLC%d" % index, [e[0] if e else 0 for e in lookup],
                       "coeff_token for %s by 8 x leading zeros + the three bits after the first one: "
                       "TotalCoeff (bits 0..4), TrailingOnes (bits 5..7)" % column))
        tables.append(("uint8_t", "len_Table_VLC%d" % index, [e[1] if e else 0 for e in lookup],
                       "coeff_token code lengths for %s, same index; 0 where no code matches" % column))
    # Chroma DC (nC = -1): the longest code is seven zeros, so z is capped at 7.
    codes = [((ones << 5) | total, code) for ones, total, code in columns["nC==-1"]]
    lookup = vlc_lookup(codes, 1, 2, 8)
    tables.append(("uint16_t", "Total_Coeff_T1_Table_Chroma", [(e[1] << 8) | e[0] if e else 0 for e in lookup],
                   "coeff_token for chroma DC (nC = -1) by 4 x min(leading zeros, 7) + the two bits after the "
                   "first one: TotalCoeff (bits 0..4), TrailingOnes (bits 5..7), length (bits 8..)"))

    total_zeros = {row["tzVlcIndex"]: row["codes_by_total_zeros"] for row in
                   cavlc["Table_9-7_9-8_total_zeros_4x4"]["rows"]}
    codes = list(enumerate(total_zeros[1]))
    # Indexed by 4 x z + the first one bit and the bit after it (2 or 3).
    lookup = []
    for z in range(9):
        for pair in range(4):
            pattern = "0" * z + format(pair, "02b")
            found = [(v, len(c)) for v, c in codes if pair >= 2 and pattern.startswith(c)]
            lookup.append(found[0] if found else None)
    tables.append(("uint8_t", "zeros_left_len_tbl", [value_length(e) for e in lookup],
                   "total_zeros for TotalCoeff 1 by 4 x leading zeros + the two bits that begin with the first "
                   "one: value (low 4 bits), length (high 4 bits)"))
    numbits = [0, 0, 6, 6, 5, 5, 6, 6, 6, 6, 5, 4, 4, 3, 2, 1]
    for total in range(2, 16):
        codes = list(enumerate(total_zeros[total]))
        lookup = fixed_lookup(codes, numbits[total])
        assert all(lookup), total
        tables.append(("uint8_t", "total_zeros_%d" % total, [value_length(e) for e in lookup],
                       "total_zeros for TotalCoeff %d by the next %d bits: value, length" % (total, numbits[total])))
    tables.append(("uint8_t", "total_zeros_numbits", numbits, "bits peeked for total_zeros by TotalCoeff"))

    chroma = cavlc["Table_9-9a_total_zeros_chroma_DC_2x2"]["rows"]
    lookup = []
    for row in chroma:
        lookup += fixed_lookup(list(enumerate(row["codes_by_total_zeros"])), 3)
    tables.append(("uint8_t", "total_zeros_chroma", [value_length(e) for e in lookup],
                   "total_zeros of chroma DC 2x2 blocks by 8 x (TotalCoeff - 1) + the next three bits: value, length"))

    runs = cavlc["Table_9-10_run_before"]["rows"]
    lookup = []
    for zeros_left in range(1, 7):
        lookup += fixed_lookup(list(enumerate(runs[str(zeros_left)])), 3)
    tables.append(("uint8_t", "run_before_table", [value_length(e) for e in lookup],
                   "run_before by 8 x (zerosLeft - 1) + the next three bits, zerosLeft 1..6: run, length"))

    cbp = load(data_dir, "cbp_mapping.json")["Table_9-4_chroma_format_idc_1_or_2"]
    pairs = [[i, p] for i, p in zip(cbp["Intra_4x4_or_Intra_8x8"], cbp["Inter"])]
    tables.append(("uint8_t", "NCBP", pairs,
                   "coded_block_pattern by codeNum (4:2:0): Intra_4x4/Intra_8x8 column, Inter column"))
    return tables


def quant_tables(data_dir):
    quant = load(data_dir, "quant.json")
    tables = [("uint8_t", "QP_SCALE_CR", quant["Table_8-15_QPc"]["all_qPi_0_to_51"], "QPc by qPi 0..51")]
    lists = quant["Table_7-3_7-4_default_scaling_lists"]["raster_order"]
    for name, key in (("quant_intra_default", "Default_4x4_Intra"), ("quant_inter_default", "Default_4x4_Inter"),
                      ("quant8_intra_default", "Default_8x8_Intra"), ("quant8_inter_default", "Default_8x8_Inter")):
        tables.append(("uint8_t", name, lists[key], "%s scaling list in raster order" % key))
    tables.append(("uint8_t", "quant_org", [16] * 16, "Flat_4x4_16"))
    tables.append(("uint8_t", "quant8_org", [16] * 64, "Flat_8x8_16"))

    v4 = quant["normAdjust4x4_v_eq_8-315"]["v"]
    def class4(i, j):
        if i % 2 == 0 and j % 2 == 0:
            return 0
        return 1 if i % 2 == 1 and j % 2 == 1 else 2
    tables.append(("int32_t", "dequant_coef", [[v4[m][class4(k // 4, k % 4)] for k in range(16)] for m in range(6)],
                   "normAdjust4x4(m, i, j) by m = qP % 6, raster position 4i + j"))
    v8 = quant["normAdjust8x8_v_eq_8-318"]["v"]
    def class8(i, j):
        if i % 4 == 0 and j % 4 == 0:
            return 0
        if i % 2 == 1 and j % 2 == 1:
            return 1
        if i % 4 == 2 and j % 4 == 2:
            return 2
        if (i % 4 == 0 and j % 2 == 1) or (i % 2 == 1 and j % 4 == 0):
            return 3
        if (i % 4 == 0 and j % 4 == 2) or (i % 4 == 2 and j % 4 == 0):
            return 4
        return 5
    tables.append(("uint8_t", "dequant_coef_8x8",
                   [[v8[m][class8(k // 8, k % 8)] for k in range(64)] for m in range(6)],
                   "normAdjust8x8(m, i, j) by m = qP % 6, raster position 8i + j"))
    return tables


def cabac_tables(data_dir):
    engine = load(data_dir, "cabac_engine.json")
    tables = [
        ("uint8_t", "rLPS_table_64x4", engine["Table_9-44_rangeTabLPS"]["values"],
         "rangeTabLPS by pStateIdx and (codIRange >> 6) & 3"),
        ("uint8_t", "AC_next_state_LPS_64", engine["Table_9-45_transIdxLPS"]["values"], "transIdxLPS by pStateIdx"),
        ("uint8_t", "AC_next_state_MPS_64", engine["Table_9-45_transIdxMPS"]["values"], "transIdxMPS by pStateIdx"),
    ]
    # Contexts 0..459 cover every frame-coded element of 4:2:0 slices. Values the
    # standard leaves out (I-slice contexts of P elements, the terminating
    # context 276) are written as (0, 0).
    init = load(data_dir, "cabac_init.json")["m_n"]
    def pairs(name):
        return [list(v) if v is not None else [0, 0] for v in init[name][:460]]
    tables.append(("int8_t", "cabac_init_I", pairs("I"), "(m, n) of context 0..459 in I slices"))
    tables.append(("int8_t", "cabac_init_P", [pairs("cabac_init_idc_%d" % i) for i in range(3)],
                   "(m, n) of context 0..459 in P slices by cabac_init_idc"))
    residual = load(data_dir, "cabac_residual.json")["Table_9-43_8x8_ctxIdxInc"]
    tables.append(("uint8_t", "pos2ctx_map8x8", residual["significant_coeff_flag_frame_coded"] + [0],
                   "ctxIdxInc of significant_coeff_flag in frame-coded 8x8 blocks by scan position (63 unused)"))
    tables.append(("uint8_t", "pos2ctx_last8x8", residual["last_significant_coeff_flag"] + [0],
                   "ctxIdxInc of last_significant_coeff_flag in 8x8 blocks by scan position (63 unused)"))
    return tables


def deblocking_tables(data_dir):
    deblock = load(data_dir, "deblocking.json")
    tc0 = deblock["Table_8-17"]["tC0_prime"]
    rows = [[0, tc0["bS_1"][i], tc0["bS_2"][i], tc0["bS_3"][i], tc0["bS_3"][i]] for i in range(52)]
    return [
        ("uint8_t", "ALPHA_TABLE", deblock["Table_8-16"]["alpha_prime"], "alpha' by indexA"),
        ("uint8_t", "BETA_TABLE", deblock["Table_8-16"]["beta_prime"], "beta' by indexB"),
        ("uint8_t", "CLIP_TAB", rows, "0, then tC0' for bS 1, 2 and 3, then tC0' of bS 3 again, by indexA"),
    ]


def main():
    data_dir, out_dir = sys.argv[1], sys.argv[2]
    scans = load(data_dir, "scans.json")
    tables = [
        ("uint8_t", "kZigZag4x4", scans["Table_8-13_4x4_zig_zag"]["raster"],
         "4x4 frame zig-zag scan: raster position (row * 4 + column) of scan index i"),
        ("uint8_t", "kZigZag8x8", scans["Table_8-14_8x8_zig_zag"]["raster"],
         "8x8 frame zig-zag scan: raster position (row * 8 + column) of scan index i"),
    ]
    tables += cavlc_tables(data_dir)
    tables += quant_tables(data_dir)
    tables += cabac_tables(data_dir)
    tables += deblocking_tables(data_dir)
    banner = "// Generated by tools/h264-tables/generate.py from the H.264 standard's tables; do not edit.\n"
    header = [banner, "#pragma once\n\n#include <cstdint>\n\n"]
    source = [banner, '#include "h264dec/Source/tables.h"\n\n']
    for ctype, name, values, comment in tables:
        header.append("// %s.\nextern const %s %s;\n" % (comment, ctype, declarator(name, values)))
        source.append(array(ctype, name, values) + "\n")
    with open(os.path.join(out_dir, "tables.h"), "w") as f:
        f.write("".join(header))
    with open(os.path.join(out_dir, "tables.cpp"), "w") as f:
        f.write("".join(source).rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
