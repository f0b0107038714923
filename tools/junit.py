"""Small JUnit-XML writer shared by the test helpers in tools/ (standard library only)."""
import xml.etree.ElementTree as ET


def write(path, suite, cases):
    """cases: list of (name, status, message) with status 'passed', 'failed' or 'skipped'."""
    failed = sum(1 for _, s, _ in cases if s == "failed")
    skipped = sum(1 for _, s, _ in cases if s == "skipped")
    root = ET.Element("testsuites", tests=str(len(cases)), failures=str(failed), errors="0")
    ts = ET.SubElement(root, "testsuite", name=suite, tests=str(len(cases)),
                       failures=str(failed), skipped=str(skipped))
    for name, status, message in cases:
        tc = ET.SubElement(ts, "testcase", name=name, classname=suite)
        if status == "failed":
            ET.SubElement(tc, "failure", message=(message or "")[:2000])
        elif status == "skipped":
            tc.set("result", "skipped")
            ET.SubElement(tc, "skipped", message=(message or "")[:2000])
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)
