"""A Kdenlive project on stdin without its fendrolith filters, on stdout."""
import sys
import xml.etree.ElementTree as ElementTree

tree = ElementTree.parse(sys.stdin)
for parent in tree.iter():
    for child in list(parent):
        if child.tag == "filter" and any(p.get("name") == "mlt_service" and p.text == "fendrolith" for p in child):
            parent.remove(child)
tree.write(sys.stdout, encoding="unicode", xml_declaration=True)
